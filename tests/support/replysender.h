#ifndef REPLYSENDER_H
#define REPLYSENDER_H

#include "discovery.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Sends datagrams to one IPv4 address's port 6123 from a plain socket, as
// fast as it is called: for floods and feeds from a thread of a test's or
// the benchmark's own, where a QUdpSocket (bound to its thread) will not do.
class ReplySender
{
public:
    explicit ReplySender(const char *address = "127.0.0.1")
        : fd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        to.sin_family = AF_INET;
        to.sin_port = htons(DiscoveryPort);
        valid = fd >= 0 && ::inet_pton(AF_INET, address, &to.sin_addr) == 1;
    }
    ~ReplySender()
    {
        if (fd >= 0)
            ::close(fd);
    }
    ReplySender(const ReplySender &) = delete;
    ReplySender &operator=(const ReplySender &) = delete;

    bool isValid() const { return valid; }

    bool send(const QByteArray &datagram)
    {
        return ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<const sockaddr *>(&to),
                        sizeof to) == datagram.size();
    }

private:
    int fd;
    sockaddr_in to = {};
    bool valid = false;
};

#endif // REPLYSENDER_H
