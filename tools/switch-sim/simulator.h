#ifndef SIMULATOR_H
#define SIMULATOR_H

#include "discovery.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QHostAddress>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>
#include <QVector>

#include <queue>
#include <vector>

// One or many switches behind one UDP socket on port 6123: every discovery
// request (276 bytes, byte 0 = 0xE0) is answered with one reply per device,
// sent back to the requester's address and port.
//
// A request's source is anyone's to forge, and each one makes many replies,
// so the simulator cannot be turned against a third party: it answers no
// request from a broadcast, network, multicast or zero address, from port
// 0 or from itself, sends at most `maxRate` replies a second to any one
// address, and never waits on its event loop for a send. Its memory is
// bounded too: replies queued and requests waiting for them are capped,
// and what is refused is counted in the once-a-second log.
class Simulator : public QObject
{
    Q_OBJECT

public:
    // What to send instead of a proper reply, for robustness tests.
    enum class Malformed { None, Short, Long, Empty, NoNul, BadUtf8, Request };

    struct Options
    {
        QVector<DeviceReply> devices;
        int delayMs = 0;  // before the first reply
        int jitterMs = 0; // each reply a further 0 to jitterMs later
        Malformed malformed = Malformed::None;
        quint16 port = DiscoveryPort;
        bool anySize = false; // a request of any size counts, for robustness tests
        int maxRate = DefaultMaxRate; // replies a second to any one address
    };

    // Enough for a 20,000-switch burst to the tool each second.
    static constexpr int DefaultMaxRate = 20000;

    explicit Simulator(const Options &options, QObject *parent = nullptr);

    bool start(QString &error);

    // The datagram sent for a device.
    static QByteArray datagram(const DeviceReply &device, Malformed malformed);
    static bool malformedFromName(const QString &name, Malformed &malformed);
    static QStringList malformedNames();

private:
    struct Request
    {
        QHostAddress from;
        quint16 port;
        QString summary; // for the log line
        int outstanding;
        int sent;
        int failed;
    };
    // Replies an address may still get: refilled at maxRate a second, up
    // to maxRate. A request is answered whole, or not at all while the
    // allowance is short of it.
    struct Allowance
    {
        double replies;
        qint64 at; // when it was last refilled
    };
    enum Ignored { WrongSize, BadSource, FromItself, OverRate, Queued, Waiting, IgnoredKinds };
    struct Due
    {
        qint64 at;
        int request;
        int device;
        bool operator>(const Due &other) const { return at > other.at; }
    };

    void readRequests();
    void sendDue();
    bool answerable(const QHostAddress &from, quint16 port, Ignored &why) const;
    int allowed(const QHostAddress &to, int wanted);
    void learnAddresses();
    void logIgnored();

    Options options;
    QVector<QByteArray> datagrams; // one per device, made once
    QUdpSocket socket;
    QTimer dueTimer;
    QElapsedTimer clock;
    QRandomGenerator random;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> queue;
    QVector<Request> requests; // those waiting for answers, and free places
    QVector<int> freePlaces;   // in `requests`, of those answered
    int waiting = 0;           // requests with answers still to send
    QHash<quint32, Allowance> allowances;
    // This host's addresses, and the broadcast and network addresses of its
    // subnets, looked up once a second.
    QSet<quint32> ownAddresses;
    QSet<quint32> subnetAddresses;
    QTimer logTimer;
    qint64 ignored[IgnoredKinds] = {};
};

#endif // SIMULATOR_H
