#include "simulator.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QStringList>
#include <QVariant>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Replies waiting to be sent, for all requests together (3 MiB): six whole
// answers of --max-rate's default, whatever the simulation's size.
constexpr size_t MaxQueued = 131072;
// Requests waiting for their answers (a few hundred bytes each): with
// --delay or --jitter a fast asker keeps many waiting; past this many, new
// ones are refused, so that memory stays as it was at the start.
constexpr int MaxWaiting = 4096;
// Addresses whose allowance is tracked at once; requests from further ones
// wait until the oldest are forgotten (each second).
constexpr int MaxTracked = 65536;
// After a full send buffer, the next try.
constexpr int RetryMs = 1;

struct MalformedName
{
    const char *name;
    Simulator::Malformed kind;
};

const MalformedName MalformedNames[] = {
    {"short", Simulator::Malformed::Short},     {"long", Simulator::Malformed::Long},
    {"empty", Simulator::Malformed::Empty},     {"no-nul", Simulator::Malformed::NoNul},
    {"bad-utf8", Simulator::Malformed::BadUtf8}, {"type-e0", Simulator::Malformed::Request},
};

} // namespace

Simulator::Simulator(const Options &options, QObject *parent)
    : QObject(parent)
    , options(options)
    , random(QRandomGenerator::securelySeeded())
{
    datagrams.reserve(options.devices.size());
    for (const DeviceReply &device : options.devices)
        datagrams.append(datagram(device, options.malformed));
    dueTimer.setSingleShot(true);
    dueTimer.setTimerType(Qt::PreciseTimer);
    connect(&dueTimer, &QTimer::timeout, this, &Simulator::sendDue);
    connect(&socket, &QUdpSocket::readyRead, this, &Simulator::readRequests);
    connect(&logTimer, &QTimer::timeout, this, &Simulator::logIgnored);
    clock.start();
}

bool Simulator::start(QString &error)
{
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), options.port, QAbstractSocket::ShareAddress)) {
        error = QStringLiteral("cannot listen on UDP port %1: %2").arg(options.port).arg(socket.errorString());
        return false;
    }
    // Room for a whole burst of answers.
    socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4 * 1024 * 1024);
    learnAddresses();
    logTimer.start(1000);
    return true;
}

QByteArray Simulator::datagram(const DeviceReply &device, Malformed malformed)
{
    DeviceReply reply = device;
    switch (malformed) {
    case Malformed::None:
        break;
    case Malformed::Short:
        return Discovery::encode(reply).left(100);
    case Malformed::Long:
        return Discovery::encode(reply) + QByteArray(124, char(0xAA));
    case Malformed::Empty:
        return QByteArray();
    case Malformed::NoNul: {
        const QByteArray filler = Discovery::fieldText(reply.description).append(' ').repeated(128).left(128);
        std::memcpy(reply.description, filler.constData(), TextFieldSize);
        std::memset(reply.location, 'L', TextFieldSize);
        break;
    }
    case Malformed::BadUtf8:
        Discovery::setFieldText(reply.description, QByteArray("\xff\xfe bad \xc3(") + Discovery::fieldText(reply.description).left(100));
        Discovery::setFieldText(reply.location, QByteArray("\xed\xa0\x80\xc0\xaf"));
        break;
    case Malformed::Request:
        reply.type = RequestType;
        break;
    }
    return Discovery::encode(reply);
}

bool Simulator::malformedFromName(const QString &name, Malformed &malformed)
{
    for (const MalformedName &entry : MalformedNames) {
        if (name == QLatin1String(entry.name)) {
            malformed = entry.kind;
            return true;
        }
    }
    return false;
}

QStringList Simulator::malformedNames()
{
    QStringList names;
    for (const MalformedName &entry : MalformedNames)
        names << QLatin1String(entry.name);
    return names;
}

void Simulator::readRequests()
{
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram received = socket.receiveDatagram();
        const QByteArray data = received.data();
        if (data.isEmpty() || quint8(data.at(0)) != RequestType)
            continue; // not a request at all
        if (!options.anySize && data.size() != DatagramSize) {
            ++ignored[WrongSize];
            continue;
        }
        const QHostAddress from = received.senderAddress();
        const quint16 fromPort = quint16(received.senderPort());
        Ignored why;
        if (!answerable(from, fromPort, why)) {
            ++ignored[why];
            continue;
        }
        // Every request waits for its answers in the queue; a host that
        // sends requests faster than they are answered must not fill memory.
        if (queue.size() + size_t(datagrams.size()) > MaxQueued) {
            ++ignored[Queued];
            continue;
        }
        if (waiting >= MaxWaiting) {
            ++ignored[Waiting];
            continue;
        }
        const int count = datagrams.isEmpty() ? 0 : allowed(from, datagrams.size());
        if (count == 0 && !datagrams.isEmpty()) {
            ++ignored[OverRate];
            continue;
        }

        const bool standard = data == Discovery::request();
        Request request;
        request.from = from;
        request.port = fromPort;
        request.summary = QStringLiteral("request from %1:%2 to %3 (%4 bytes%5)")
                              .arg(request.from.toString())
                              .arg(request.port)
                              .arg(received.destinationAddress().toString())
                              .arg(data.size())
                              .arg(standard ? QStringLiteral(", standard") : QString());
        if (count < datagrams.size())
            request.summary += QStringLiteral(", %1 of %2 answers: at most %3 a second to one address")
                                   .arg(count)
                                   .arg(datagrams.size())
                                   .arg(options.maxRate);
        if (count == 0) {
            std::printf("%s: 0 replies sent\n", qPrintable(request.summary));
            std::fflush(stdout);
            continue;
        }
        request.outstanding = count;
        request.sent = 0;
        request.failed = 0;
        // An answered request's place is taken by the next one.
        int index = requests.size();
        if (!freePlaces.isEmpty())
            index = freePlaces.takeLast();
        else
            requests.append(Request());
        requests[index] = request;
        ++waiting;

        const qint64 now = clock.elapsed();
        for (int device = 0; device < count; ++device) {
            const int spread = options.jitterMs > 0 ? int(random.bounded(options.jitterMs + 1)) : 0;
            queue.push({now + options.delayMs + spread, index, device});
        }
    }
    sendDue();
}

bool Simulator::answerable(const QHostAddress &from, quint16 port, Ignored &why) const
{
    why = BadSource;
    bool isIPv4 = false;
    const quint32 address = from.toIPv4Address(&isIPv4);
    // Port 0 cannot be sent to; the rest are many hosts at once, or none.
    if (port == 0 || !isIPv4 || address == 0 || address >= 0xE0000000u || subnetAddresses.contains(address))
        return false;
    // Its own socket: a request "from" here would be answered to itself,
    // and a reply that looks like a request (--malformed type-e0) would
    // never stop.
    why = FromItself;
    return !(port == options.port && ownAddresses.contains(address));
}

int Simulator::allowed(const QHostAddress &to, int wanted)
{
    const quint32 address = to.toIPv4Address();
    const qint64 now = clock.elapsed();
    auto allowance = allowances.find(address);
    if (allowance == allowances.end()) {
        if (allowances.size() >= MaxTracked)
            return 0;
        allowance = allowances.insert(address, {double(options.maxRate), now});
    }
    allowance->replies = qMin(double(options.maxRate), allowance->replies + (now - allowance->at) * options.maxRate / 1000.0);
    allowance->at = now;
    // Whole answers only (or a second's worth, for a simulation larger than
    // that): a trickle of partial ones would be of no use to anyone, and
    // would log a line for each.
    const int granted = qMin(wanted, options.maxRate);
    if (allowance->replies < granted)
        return 0;
    allowance->replies -= granted;
    return granted;
}

void Simulator::learnAddresses()
{
    ownAddresses.clear();
    subnetAddresses.clear();
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            bool isIPv4 = false;
            const quint32 ip = entry.ip().toIPv4Address(&isIPv4);
            if (!isIPv4)
                continue;
            ownAddresses.insert(ip);
            const int prefix = entry.prefixLength();
            if (prefix >= 0 && prefix < 31) { // a /31 or /32 has no network or broadcast address
                const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
                subnetAddresses.insert(ip & mask);
                subnetAddresses.insert((ip & mask) | ~mask);
            }
            const quint32 broadcast = entry.broadcast().toIPv4Address();
            if (broadcast != 0)
                subnetAddresses.insert(broadcast);
        }
    }
}

void Simulator::logIgnored()
{
    // Full allowances are as good as none: forget them.
    const qint64 now = clock.elapsed();
    for (auto allowance = allowances.begin(); allowance != allowances.end();)
        allowance = now - allowance->at >= 1000 ? allowances.erase(allowance) : std::next(allowance);
    learnAddresses(); // interfaces come and go

    static const char *const Reasons[IgnoredKinds] = {
        "of another size than 276 bytes", "from a broadcast, network, multicast or zero address or port 0",
        "from itself", "over the limit of replies a second to one address", "while too many replies were queued",
        "while too many requests were waiting for their answers"};
    QStringList parts;
    qint64 total = 0;
    for (int kind = 0; kind < IgnoredKinds; ++kind) {
        if (ignored[kind] > 0)
            parts << QStringLiteral("%1 %2").arg(ignored[kind]).arg(QLatin1String(Reasons[kind]));
        total += ignored[kind];
        ignored[kind] = 0;
    }
    if (total == 0)
        return;
    std::printf("ignored %lld request(s) in the last second: %s\n", static_cast<long long>(total),
                qPrintable(parts.join(QStringLiteral(", "))));
    std::fflush(stdout);
}

void Simulator::sendDue()
{
    const qint64 now = clock.elapsed();
    while (!queue.empty() && queue.top().at <= now) {
        const Due due = queue.top();
        Request &request = requests[due.request];
        const QByteArray &bytes = datagrams.at(due.device);
        errno = 0;
        if (socket.writeDatagram(bytes, request.from, request.port) == bytes.size()) {
            ++request.sent;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            // The send buffer is full for a moment: try again soon, without
            // waiting here, so that requests are still read meanwhile.
            dueTimer.start(RetryMs);
            return;
        } else {
            ++request.failed;
        }
        queue.pop();
        if (--request.outstanding == 0) {
            std::printf("%s: %d replies sent%s\n", qPrintable(request.summary), request.sent,
                        request.failed ? qPrintable(QStringLiteral(", %1 failed").arg(request.failed)) : "");
            std::fflush(stdout);
            request.summary.clear();
            freePlaces.append(due.request);
            --waiting;
        }
    }
    if (!queue.empty())
        dueTimer.start(int(qMax<qint64>(0, queue.top().at - clock.elapsed())));
}
