#ifndef TESTREPLIES_H
#define TESTREPLIES_H

#include "discovery.h"

#include <QByteArray>

#include <cstring>

// A reply record as a switch would fill it, for the tests to send or decode.
inline DeviceReply testReply(quint8 model, const QByteArray &ip, const QByteArray &mac,
                             const QByteArray &description, const QByteArray &location,
                             quint32 word1 = 0, quint32 word2 = 0)
{
    DeviceReply reply;
    std::memset(&reply, 0, sizeof reply);
    reply.type = ReplyType;
    reply.model = model;
    std::memcpy(reply.ip, QByteArray::fromHex(ip).leftJustified(4, '\0', true).constData(), 4);
    std::memcpy(reply.mac, QByteArray::fromHex(mac).leftJustified(6, '\0', true).constData(), 6);
    Discovery::setFieldText(reply.description, description);
    Discovery::setFieldText(reply.location, location);
    reply.word1 = word1;
    reply.word2 = word2;
    return reply;
}

// The n-th of a run of distinct test switches: 198.51.100.n, 02:00:00:00:hi:lo.
inline DeviceReply numberedReply(int n)
{
    const QByteArray hi = QByteArray::number((n >> 8) & 0xFF, 16).rightJustified(2, '0');
    const QByteArray lo = QByteArray::number(n & 0xFF, 16).rightJustified(2, '0');
    return testReply(quint8(1 + n % 9), "c6336400" + lo, "02000000" + hi + lo,
                     "switch " + QByteArray::number(n), "rack " + QByteArray::number(n % 4));
}

#endif // TESTREPLIES_H
