#ifndef INTERFACENAME_H
#define INTERFACENAME_H

#include <QString>

// A network interface's name as the system shows it to the user, or an
// empty text where there is no interface `index`. Qt reads Linux names as
// Latin-1, which makes a UTF-8 name such as "свич" unreadable and
// unfindable; interfacename_posix.cpp decodes the system's bytes itself.
// On Windows it is the name the network settings show ("Ethernet",
// "Wi-Fi"), or Qt's index-based one ("ethernet_32768") where there is none
// (interfacename_win.cpp).
QString interfaceName(int index);

#endif // INTERFACENAME_H
