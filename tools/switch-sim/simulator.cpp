#include "simulator.h"

#include <QNetworkDatagram>
#include <QThread>
#include <QVariant>

#include <cstdio>
#include <cstring>

namespace {

// Replies waiting to be sent, for all requests together: ten requests to
// the largest simulation.
constexpr size_t MaxQueued = 1000000;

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
            continue;

        // Every request waits for its answers in the queue; a host that
        // sends requests faster than they are answered must not fill memory.
        if (queue.size() + size_t(datagrams.size()) > MaxQueued) {
            std::printf("ignored a request from %s:%u: %zu replies are still queued\n",
                        qPrintable(received.senderAddress().toString()), unsigned(received.senderPort()), queue.size());
            std::fflush(stdout);
            continue;
        }
        const bool standard = data == Discovery::request();
        Request request;
        request.from = received.senderAddress();
        request.port = quint16(received.senderPort());
        request.summary = QStringLiteral("request from %1:%2 to %3 (%4 bytes%5)")
                              .arg(request.from.toString())
                              .arg(request.port)
                              .arg(received.destinationAddress().toString())
                              .arg(data.size())
                              .arg(standard ? QStringLiteral(", standard") : QString());
        request.outstanding = datagrams.size();
        request.sent = 0;
        request.failed = 0;
        const int index = requests.size();
        requests.append(request);

        const qint64 now = clock.elapsed();
        for (int device = 0; device < datagrams.size(); ++device) {
            const int spread = options.jitterMs > 0 ? int(random.bounded(options.jitterMs + 1)) : 0;
            queue.push({now + options.delayMs + spread, index, device});
        }
        if (datagrams.isEmpty()) {
            std::printf("%s: 0 replies sent\n", qPrintable(request.summary));
            std::fflush(stdout);
        }
    }
    sendDue();
}

void Simulator::sendDue()
{
    const qint64 now = clock.elapsed();
    while (!queue.empty() && queue.top().at <= now) {
        const Due due = queue.top();
        queue.pop();
        Request &request = requests[due.request];
        if (sendOne(datagrams.at(due.device), request.from, request.port))
            ++request.sent;
        else
            ++request.failed;
        if (--request.outstanding == 0) {
            std::printf("%s: %d replies sent%s\n", qPrintable(request.summary), request.sent,
                        request.failed ? qPrintable(QStringLiteral(", %1 failed").arg(request.failed)) : "");
            std::fflush(stdout);
        }
    }
    if (!queue.empty())
        dueTimer.start(int(qMax<qint64>(0, queue.top().at - clock.elapsed())));
    else
        requests.clear(); // every request answered: nothing refers to them now
}

bool Simulator::sendOne(const QByteArray &bytes, const QHostAddress &to, quint16 port)
{
    // A burst can fill the send buffer for a moment; wait for it briefly.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (socket.writeDatagram(bytes, to, port) == bytes.size())
            return true;
        QThread::usleep(100);
    }
    return false;
}
