#ifndef DEVICES_H
#define DEVICES_H

#include "discovery.h"

#include <QString>
#include <QVector>

// The simulated switches: generated, or read from a JSON device file.
namespace Devices {

// As many as one scan can list.
constexpr int MaxDevices = 65536;

// `count` switches with distinct IPv4 and MAC addresses, varied model codes
// and texts, Cyrillic among them; numbered from `first`, so that generators
// with disjoint ranges make distinct devices. Their IPv4 addresses run from
// `firstAddress` on where it is given, else from 10.20.0.(first + 1).
QVector<DeviceReply> generate(int count, int first = 0, const QString &firstAddress = QString());

// A strict dotted quad: four decimal parts, 0 to 255, no leading zeros.
bool parseIPv4(const QString &text, quint8 (&ip)[4]);

// A JSON list of at most MaxDevices objects with "model", "ip", "mac",
// "description", "location", "word1" and "word2". On failure returns false
// and says why in `error`, naming the entry and the field.
bool load(const QString &path, QVector<DeviceReply> &devices, QString &error);
bool parse(const QByteArray &json, QVector<DeviceReply> &devices, QString &error);

} // namespace Devices

#endif // DEVICES_H
