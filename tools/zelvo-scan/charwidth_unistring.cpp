#include "charwidth.h"

#include <uniwidth.h>

int charWidth(uint codePoint)
{
    // As a UTF-8 terminal counts: ambiguous characters take one column.
    const int width = uc_width(ucs4_t(codePoint), "UTF-8");
    return width < 0 ? 0 : width;
}
