// libFuzzer target: any datagram, decoded as the window decodes it and
// turned into the five cell texts. Built with -DZELVO_FUZZ=ON (clang).

#include "discovery.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Aborting, unlike assert, still works when NDEBUG is defined, and libFuzzer records it as a crash
// with the input that caused it.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DeviceReply reply;
    // Filling the whole object, padding included, lets memcmp show any byte that decode changes; a
    // field wrongly zeroed would differ from 0xA5.
    std::memset(&reply, 0xA5, sizeof reply);
    const DeviceReply before = reply;
    const auto result = Discovery::decode(reinterpret_cast<const char *>(data), qint64(size), reply);

    if (result == Discovery::Datagram::Empty) {
        check(size == 0 && std::memcmp(&reply, &before, sizeof reply) == 0);
        return 0;
    }
    // The first byte may be read here because the Empty branch, which requires size 0, has
    // returned.
    check(reply.type == data[0]);
    if (result != Discovery::Datagram::Reply) {
        // Only the type was taken.
        check(std::memcmp(reinterpret_cast<const char *>(&reply) + 1, reinterpret_cast<const char *>(&before) + 1,
                          sizeof reply - 1) == 0);
        // A full-size datagram whose first byte is ReplyType must not end up here.
        check(data[0] != ReplyType || size < size_t(DatagramSize));
        return 0;
    }

    check(size >= size_t(DatagramSize) && data[0] == ReplyType);
    // Encoding must restore the first DatagramSize bytes exactly; anything after them is left out
    // of the comparison.
    check(Discovery::encode(reply) == QByteArray(reinterpret_cast<const char *>(data), DatagramSize));
    for (int column = 0; column < Discovery::ColumnCount; ++column) {
        const QByteArray text = Discovery::cellText(reply, column);
        const QString shown = QString::fromUtf8(text);
        check(!text.contains('\0'));
        switch (column) {
        case 0:
            // A model of 10 needs a null text, so an empty but non-null one fails.
            check(text.isNull() == (reply.model > 9));
            break;
        case 1:
            check(text.size() >= 7 && text.size() <= 15);
            break;
        case 2:
            check(text.size() == 17);
            break;
        default:
            // The limit applies to the UTF-8 bytes and to the UTF-16 units decoded from them.
            check(text.size() <= TextFieldSize && shown.size() <= TextFieldSize);
            break;
        }
    }
    return 0;
}
