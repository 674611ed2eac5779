#ifndef SIMULATOR_H
#define SIMULATOR_H

#include "discovery.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>
#include <QVector>

#include <queue>
#include <vector>

// One or many switches behind one UDP socket on port 6123: every request
// (byte 0 = 0xE0) is answered with one reply per device, sent back to the
// requester's address and port.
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
    };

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
    struct Due
    {
        qint64 at;
        int request;
        int device;
        bool operator>(const Due &other) const { return at > other.at; }
    };

    void readRequests();
    void sendDue();
    bool sendOne(const QByteArray &bytes, const QHostAddress &to, quint16 port);

    Options options;
    QVector<QByteArray> datagrams; // one per device, made once
    QUdpSocket socket;
    QTimer dueTimer;
    QElapsedTimer clock;
    QRandomGenerator random;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> queue;
    QVector<Request> requests;
};

#endif // SIMULATOR_H
