/*
 * Builds lists of DeviceReply records for the simulator, either computed from a run of device
 * numbers or read from a strict JSON file. For a file, load reads at most a fixed number of bytes
 * and hands them to parse, which checks each entry in turn and stops at the first bad one. Both
 * paths start each record from the same zeroed blank, so a field that nobody sets goes out as
 * zeros. Errors gain detail on the way up: parse names the entry and the field, load puts the path
 * in front.
 */
#include "devices.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstring>

namespace Devices {

namespace {

// In bytes: 64 << 20 is 67,108,864. A file of exactly this size is still parsed.
constexpr qint64 MaxFileSize = 64 << 20;

const char *const Roles[] = {"Access switch", "Коммутатор доступа", "Core switch", "Коммутатор ядра",
                             "Uplink", "Камеры видеонаблюдения"};
const char *const Places[] = {"Server room", "Серверная", "Floor", "Этаж", "Warehouse", "Склад"};

// memset clears the whole record, both text fields included, so only the type differs from zero.
// This holds only while DeviceReply stays a plain struct without constructors or owning members.
DeviceReply blankReply()
{
    DeviceReply reply;
    std::memset(&reply, 0, sizeof reply);
    reply.type = ReplyType;
    return reply;
}

// The backreference \2 makes each later separator repeat the first, so "00:1A-2B:3C:4D:5E" fails.
// mac is written only after the whole text has matched.
bool parseMac(const QString &text, quint8 (&mac)[6])
{
    // Six pairs of hex digits and one kind of separator, nothing else:
    // "+F" or " F" would pass a plain number conversion.
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9A-Fa-f]{2})([:-])([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})\\2"
                       "([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    // Group 2 is the separator, so the hex pairs are group 1 and groups 3 to 7.
    const int groups[6] = {1, 3, 4, 5, 6, 7};
    for (int i = 0; i < 6; ++i)
        mac[i] = quint8(match.captured(groups[i]).toUInt(nullptr, 16));
    return true;
}


// A missing field counts as 0, but an explicit null is not undefined and fails as a non-number. A
// double holds every 32-bit integer exactly, so the range and floor tests are precise: 4294967295
// passes, 4294967296 and 1.5 do not. They must come before the cast, which is undefined for a
// double out of range.
bool parseWord(const QJsonValue &value, quint32 &word)
{
    if (value.isUndefined()) {
        word = 0;
        return true;
    }
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || number > 4294967295.0 || std::floor(number) != number)
        return false;
    word = quint32(number);
    return true;
}

} // namespace

bool parseIPv4(const QString &text, quint8 (&ip)[4])
{
    // Four decimal numbers from 0 to 255, without leading zeros: system
    // parsers read "010" as octal and "1.2.3" as 1.2.0.3.
    static const QRegularExpression pattern(
        QStringLiteral("^(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    for (int i = 0; i < 4; ++i) {
        const uint value = match.captured(i + 1).toUInt();
        if (value > 255)
            return false;
        ip[i] = quint8(value);
    }
    return true;
}

QVector<DeviceReply> generate(int count, int first, const QString &firstAddress)
{
    quint8 base[4] = {10, 20, 0, 0};
    quint32 offset = quint32(first + 1);
    if (!firstAddress.isEmpty() && parseIPv4(firstAddress, base))
        offset = 0;
    const quint32 start = (quint32(base[0]) << 24 | quint32(base[1]) << 16 | quint32(base[2]) << 8 | base[3]) + offset;
    QVector<DeviceReply> devices;
    devices.reserve(count);
    for (int n = first; n < first + count; ++n) {
        DeviceReply reply = blankReply();
        reply.model = quint8(n % 10);
        // Data carried in the reply only, never an address we send to.
        const quint32 address = start + quint32(n - first);
        // Highest byte first, the same order in which parseIPv4 fills the field.
        reply.ip[0] = quint8(address >> 24);
        reply.ip[1] = quint8(address >> 16);
        reply.ip[2] = quint8(address >> 8);
        reply.ip[3] = quint8(address);
        // Locally administered MAC addresses, unique per device.
        const quint8 mac[6] = {0x02, 0x5A, quint8(n >> 24), quint8(n >> 16), quint8(n >> 8), quint8(n)};
        // The last four bytes are n itself, so n = 300 gives 02:5A:00:00:01:2C.
        std::memcpy(reply.mac, mac, sizeof mac);
        // The role changes with each n and the place with every second n, so a pair comes back
        // after 12 devices; the number added to the role keeps descriptions distinct. For n = 30
        // the texts are "Access switch 31" and "Этаж 2/7".
        const QByteArray role = Roles[n % std::size(Roles)];
        const QByteArray place = Places[(n / 2) % std::size(Places)];
        Discovery::setFieldText(reply.description, role + ' ' + QByteArray::number(n + 1));
        Discovery::setFieldText(reply.location, place + ' ' + QByteArray::number(n / 24 + 1) + '/'
                                                    + QByteArray::number(n % 24 + 1));
        reply.word1 = quint32(n);
        reply.word2 = 0x00010200u + quint32(n % 7);
        devices.append(reply);
    }
    return devices;
}

// Entries collect in a local list that replaces devices only when all have passed, so a failure
// leaves the caller's list as it was. An empty list is accepted. Entries are not compared with
// each other, so two may share an address.
bool parse(const QByteArray &json, QVector<DeviceReply> &devices, QString &error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("not valid JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString());
        return false;
    }
    if (!document.isArray()) {
        error = QStringLiteral("expected a JSON list of devices");
        return false;
    }

    // A key outside this list is an error, so a misspelt optional field is reported instead of
    // silently staying blank.
    const QStringList known = {"model", "ip", "mac", "description", "location", "word1", "word2"};
    QVector<DeviceReply> result;
    const QJsonArray list = document.array();
    if (list.size() > MaxDevices) {
        error = QStringLiteral("lists %1 devices; at most %2 (as many as one scan can list)").arg(list.size()).arg(MaxDevices);
        return false;
    }
    for (int index = 0; index < list.size(); ++index) {
        // Returns false in every case, so that a check can set the error and leave parse in one
        // statement. The index counts from 0: the first entry is "device 0".
        const auto fail = [&](const QString &why) {
            error = QStringLiteral("device %1: %2").arg(index).arg(why);
            return false;
        };
        if (!list.at(index).isObject())
            return fail(QStringLiteral("not an object"));
        const QJsonObject object = list.at(index).toObject();
        for (const QString &key : object.keys())
            if (!known.contains(key))
                return fail(QStringLiteral("unknown field \"%1\"").arg(key));

        DeviceReply reply = blankReply();
        const QJsonValue model = object.value(QStringLiteral("model"));
        // A missing or non-numeric model becomes -1 and is refused, so unlike word1 and word2 it
        // has no default.
        const double code = model.toDouble(-1);
        if (!model.isDouble() || code < 0 || code > 255 || std::floor(code) != code)
            return fail(QStringLiteral("\"model\" must be a whole number from 0 to 255"));
        reply.model = quint8(code);

        // toString gives an empty string for a missing or non-string value, and the pattern
        // refuses that, so ip and mac are required without a separate test.
        if (!parseIPv4(object.value(QStringLiteral("ip")).toString(), reply.ip))
            return fail(QStringLiteral("\"ip\" must be an IPv4 address in dotted decimal without leading zeros, such as \"192.0.2.10\""));

        if (!parseMac(object.value(QStringLiteral("mac")).toString(), reply.mac))
            return fail(QStringLiteral("\"mac\" must be six hex pairs such as \"00:1A:2B:3C:4D:5E\""));

        for (const char *field : {"description", "location"}) {
            // Both texts are optional: a missing one becomes an empty text, while a number or null
            // is an error.
            const QJsonValue value = object.value(QLatin1String(field));
            if (!value.isUndefined() && !value.isString())
                return fail(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(field)));
            // The limit counts UTF-8 bytes, not characters: 64 Cyrillic letters at two bytes each
            // already take 128.
            const QByteArray text = value.toString().toUtf8();
            if (text.contains('\0'))
                return fail(QStringLiteral("\"%1\" must not contain NUL").arg(QLatin1String(field)));
            // A reference to the array keeps its size in the type, where a pointer would lose it.
            // strcmp is needed because == would compare the addresses of the literals.
            char(&target)[TextFieldSize] = std::strcmp(field, "description") == 0 ? reply.description : reply.location;
            if (!Discovery::setFieldText(target, text))
                return fail(QStringLiteral("\"%1\" is %2 bytes in UTF-8; at most 128 fit")
                                .arg(QLatin1String(field)).arg(text.size()));
        }
        if (!parseWord(object.value(QStringLiteral("word1")), reply.word1))
            return fail(QStringLiteral("\"word1\" must be a whole number from 0 to 4294967295"));
        if (!parseWord(object.value(QStringLiteral("word2")), reply.word2))
            return fail(QStringLiteral("\"word2\" must be a whole number from 0 to 4294967295"));
        result.append(reply);
    }
    devices = result;
    return true;
}

bool load(const QString &path, QVector<DeviceReply> &devices, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    // A device file lists at most 65,536 devices, which takes far less;
    // reading on would only fill memory (a device file or a pipe).
    const QByteArray json = file.read(MaxFileSize + 1);
    // The one byte asked for beyond the limit tells a file that is too large from one that just
    // fits.
    if (json.size() > MaxFileSize) {
        error = QStringLiteral("%1: larger than %2 MiB; not a device file").arg(path).arg(MaxFileSize >> 20);
        return false;
    }
    if (!parse(json, devices, error)) {
        error = path + QStringLiteral(": ") + error;
        return false;
    }
    return true;
}

} // namespace Devices
