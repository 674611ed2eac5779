/*
 * Converts between 276-byte datagrams and DeviceReply records, and turns a record into the texts
 * of a device row. decode() and encode() share one set of field offsets, so what one writes the
 * other reads back. Addresses and texts are copied byte for byte; the two trailing words are
 * converted between little-endian and the host's order. cellText() picks the formatter for a
 * column, and its cases must keep the order of the headers in columnHeader().
 */
#include "discovery.h"

#include <QDataStream>
#include <QIODevice>

#include <cstring>

namespace Discovery {

namespace {

// Field offsets within a datagram.
constexpr int ModelOffset = 1;
constexpr int IpOffset = 2;
constexpr int MacOffset = 6;
constexpr int DescriptionOffset = 12;
constexpr int LocationOffset = 140;
constexpr int Word1Offset = 268;
constexpr int Word2Offset = 272;

const char *const ModelNames[] = {
    "Unknown",   "Zelvo-100", "Zelvo-110", "Zelvo-120", "Zelvo-200",
    "Zelvo-210", "Zelvo-220", "Zelvo-230", "Zelvo-300", "Zelvo-310",
};

quint32 littleEndianWord(const uchar *p)
{
    // Shifts give the same value on any host and need no alignment: bytes 01 02 00 00 make 0x0201,
    // 513. Widening before the shift keeps a top byte of 0x80 or more out of a signed int's sign
    // bit.
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

void putLittleEndianWord(char *p, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((value >> (8 * i)) & 0xFF);
}

} // namespace

QByteArray request()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // As an unsigned byte this is 256 - 32 = 224, 0xE0, the RequestType.
    out << qint8(-32);
    for (int i = 1; i < DatagramSize; ++i)
        out << qint8(0);
    return bytes;
}

Datagram decode(const char *data, qint64 size, DeviceReply &reply)
{
    if (size <= 0 || !data)
        return Datagram::Empty;
    const auto *bytes = reinterpret_cast<const uchar *>(data);
    reply.type = bytes[0];
    // The type is judged before the length, so a lone 0xE1 byte is Short while a lone 0xE0 byte is
    // NotReply.
    if (reply.type != ReplyType)
        return Datagram::NotReply;
    if (size < DatagramSize)
        return Datagram::Short;
    reply.model = bytes[ModelOffset];
    std::memcpy(reply.ip, bytes + IpOffset, sizeof reply.ip);
    std::memcpy(reply.mac, bytes + MacOffset, sizeof reply.mac);
    std::memcpy(reply.description, bytes + DescriptionOffset, TextFieldSize);
    std::memcpy(reply.location, bytes + LocationOffset, TextFieldSize);
    reply.word1 = littleEndianWord(bytes + Word1Offset);
    reply.word2 = littleEndianWord(bytes + Word2Offset);
    return Datagram::Reply;
}

QByteArray encode(const DeviceReply &reply)
{
    // Zeroed at first, though the fields fill it without a gap: 1 + 1 + 4 + 6 + 128 + 128 + 4 + 4
    // = 276.
    char p[DatagramSize] = {};
    p[0] = char(reply.type);
    p[ModelOffset] = char(reply.model);
    std::memcpy(p + IpOffset, reply.ip, sizeof reply.ip);
    std::memcpy(p + MacOffset, reply.mac, sizeof reply.mac);
    std::memcpy(p + DescriptionOffset, reply.description, TextFieldSize);
    std::memcpy(p + LocationOffset, reply.location, TextFieldSize);
    putLittleEndianWord(p + Word1Offset, reply.word1);
    putLittleEndianWord(p + Word2Offset, reply.word2);
    return QByteArray(p, DatagramSize);
}

const char *modelName(quint8 code)
{
    return code < std::size(ModelNames) ? ModelNames[code] : nullptr;
}

QByteArray fieldText(const char (&field)[TextFieldSize])
{
    // A text of all 128 bytes has no NUL, so the search is bounded and the whole field is then
    // taken.
    const void *nul = std::memchr(field, '\0', TextFieldSize);
    const int length = nul ? int(static_cast<const char *>(nul) - field) : TextFieldSize;
    return QByteArray(field, length);
}

bool setFieldText(char (&field)[TextFieldSize], const QByteArray &text)
{
    if (text.size() > TextFieldSize)
        return false;
    // Clearing first removes the tail of a longer earlier text; a text of exactly 128 bytes leaves
    // no NUL, which fieldText() allows for.
    std::memset(field, 0, TextFieldSize);
    std::memcpy(field, text.constData(), size_t(text.size()));
    return true;
}

QByteArray ipText(const DeviceReply &reply)
{
    return QByteArray::number(reply.ip[0]) + '.' + QByteArray::number(reply.ip[1]) + '.'
         + QByteArray::number(reply.ip[2]) + '.' + QByteArray::number(reply.ip[3]);
}

QByteArray macText(const DeviceReply &reply)
{
    return QByteArray(reinterpret_cast<const char *>(reply.mac), sizeof reply.mac).toHex(':').toUpper();
}

const char *columnHeader(int column)
{
    static const char *const headers[ColumnCount] = {
        QT_TRANSLATE_NOOP("MainWindow", "Device"),
        QT_TRANSLATE_NOOP("MainWindow", "IP"),
        QT_TRANSLATE_NOOP("MainWindow", "MAC"),
        QT_TRANSLATE_NOOP("MainWindow", "Device description"),
        QT_TRANSLATE_NOOP("MainWindow", "Device Location"),
    };
    return column >= 0 && column < ColumnCount ? headers[column] : "";
}

QByteArray cellText(const DeviceReply &reply, int column)
{
    switch (column) {
    case 0:
        return QByteArray(modelName(reply.model)); // null array for a null name
    case 1:
        return ipText(reply);
    case 2:
        return macText(reply);
    case 3:
        return fieldText(reply.description);
    case 4:
        return fieldText(reply.location);
    default:
        return QByteArray();
    }
}

} // namespace Discovery
