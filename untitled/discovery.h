#ifndef DISCOVERY_H
#define DISCOVERY_H

#include <QByteArray>
#include <QtGlobal>

// The switches' discovery protocol: one fixed request broadcast to UDP port
// 6123, answered by 276-byte replies. This unit needs no widgets, so the
// window, the simulator, the tests and the fuzzer all share it.

constexpr quint16 DiscoveryPort = 6123;
constexpr int DatagramSize = 276;
constexpr quint8 RequestType = 0xE0;
constexpr quint8 ReplyType = 0xE1;
constexpr int TextFieldSize = 128;

// One reply as it lies on the wire; word1 and word2 are held as host values.
struct DeviceReply
{
    quint8 type;
    quint8 model;
    quint8 ip[4];
    quint8 mac[6];
    char description[TextFieldSize];
    char location[TextFieldSize];
    quint32 word1;
    quint32 word2;
};
static_assert(sizeof(DeviceReply) == DatagramSize, "DeviceReply must mirror the datagram");

namespace Discovery {

enum class Datagram {
    Empty,    // nothing was received: the record is untouched
    NotReply, // byte 0 is not 0xE1: only `type` was written
    Short,    // byte 0 is 0xE1 but the datagram is cut short: only `type` was written
    Reply,    // a whole reply: every field was written
};

// The 276-byte request: 0xE0, then 275 zero bytes.
QByteArray request();

// Takes a received datagram into `reply`. Reads no byte beyond `size`;
// bytes from offset 276 on are ignored.
Datagram decode(const char *data, qint64 size, DeviceReply &reply);

// The datagram for a reply record (the simulator's side of the wire).
QByteArray encode(const DeviceReply &reply);

// The name for a model code, or nullptr where the code has none (10 to 255).
const char *modelName(quint8 code);

// A text field's bytes: up to the first NUL, never past the field's 128 bytes.
QByteArray fieldText(const char (&field)[TextFieldSize]);

// Fills a text field, NUL-padded. False, and the field untouched, where the
// text does not fit its 128 bytes.
bool setFieldText(char (&field)[TextFieldSize], const QByteArray &text);

QByteArray ipText(const DeviceReply &reply);  // "192.168.1.254"
QByteArray macText(const DeviceReply &reply); // "00:1A:2B:3C:4D:5E"

constexpr int ColumnCount = 5;

// A device row's column header, column 0 to 4, as the window and zelvo-scan
// both show it: a source text, which the window translates in the
// "MainWindow" context.
const char *columnHeader(int column);

// The UTF-8 source text of a device row's cell, column 0 to 4; a null array
// where the cell gets no text (an unnamed model code).
QByteArray cellText(const DeviceReply &reply, int column);

} // namespace Discovery

#endif // DISCOVERY_H
