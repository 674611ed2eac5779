#ifndef INTERFACENAME_H
#define INTERFACENAME_H

#include <QString>

// A network interface's name as the system spells it, or an empty text
// where there is no interface `index`. Qt reads Linux names as Latin-1,
// which makes a UTF-8 name such as "свич" unreadable and unfindable;
// interfacename_posix.cpp decodes the system's bytes itself, and another
// platform provides a file of its own.
QString interfaceName(int index);

#endif // INTERFACENAME_H
