#ifndef CHARWIDTH_H
#define CHARWIDTH_H

#include <QtGlobal>

// The columns a terminal gives one character: 2 for East Asian Wide and
// Fullwidth ones, 0 for combining and zero-width ones, else 1; 0 for a
// control character, which the table never writes unescaped.
// charwidth_unistring.cpp takes it from libunistring, whose tables follow
// each Unicode release, on Linux and Windows alike.
int charWidth(uint codePoint);

#endif // CHARWIDTH_H
