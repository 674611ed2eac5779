#ifndef LAB_H
#define LAB_H

#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUdpSocket>

// Skips the test where a program it needs is missing; under CI that fails it.
#define LAB_REQUIRE_PROGRAM(name)                                                                          \
    do {                                                                                                   \
        if (!Lab::haveProgram(name)) {                                                                     \
            if (qEnvironmentVariableIsSet("CI"))                                                           \
                QFAIL(qPrintable(QString(name) + QStringLiteral(" is not installed")));                    \
            QSKIP(qPrintable(QString(name) + QStringLiteral(" is not installed (scripts/setup.sh --tests installs it)"))); \
        }                                                                                                  \
    } while (false)

// Helpers for tests that run on the tool host of tools/netlab.sh; what they
// look at in the window is in windowprobe.h.
namespace Lab {

// A program's full path. Debian keeps ip and nft in /usr/sbin, which is
// not on a normal user's PATH, though they work there inside the test's
// own user namespace.
inline QString program(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin"}) : found;
}

inline bool haveProgram(const QString &name)
{
    return !program(name).isEmpty();
}

// Runs a command to its end; true where it exited with status 0.
inline bool run(const QStringList &command)
{
    QProcess process;
    process.start(program(command.first()), command.mid(1));
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// tshark on a lab host's link, printing each datagram to or from port 6123
// as "source,sport,destination,dport,udp length,payload hex" while it runs.
class Capture
{
public:
    ~Capture() { stop(); }

    // Starts and waits until the capture is live: a probe sent to the host
    // must show up first, so that nothing after it can be missed.
    bool start(const QString &host, const QString &interface, const QString &hostAddress)
    {
        process.start(QStringLiteral("ip"), {"netns", "exec", host, "tshark", "-l", "-i", interface, "-f", "udp port 6123",
                                             "-T", "fields", "-E", "separator=,", "-e", "ip.src", "-e", "udp.srcport",
                                             "-e", "ip.dst", "-e", "udp.dstport", "-e", "udp.length", "-e", "udp.payload"});
        QUdpSocket probe;
        return QTest::qWaitFor([&] {
            probe.writeDatagram("probe", QHostAddress(hostAddress), 6123);
            read();
            return captured.contains(hostAddress.toLatin1() + ",6123");
        }, 20000);
    }

    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // The broadcasts seen so far, payload hex without separators.
    QByteArrayList broadcasts()
    {
        read();
        QByteArrayList lines;
        for (const QByteArray &line : captured.split('\n'))
            if (line.contains(",255.255.255.255,"))
                lines << QByteArray(line).replace(':', "");
        return lines;
    }

private:
    void read() { captured += process.readAllStandardOutput(); }

    QProcess process;
    QByteArray captured;
};

// The one request a scan sends, as a capture line, from the given address.
inline QByteArray requestLine(const QByteArray &from)
{
    return from + ",6123,255.255.255.255,6123,284,e0" + QByteArray(275 * 2, '0');
}

// A firewall rule on this host that drops what it sends where `match`
// holds (nft words, such as {"oifname", "eth-b"}); undo with allowOutput().
inline bool dropOutput(const QStringList &match)
{
    return run({"nft", "add", "table", "inet", "zelvotest"})
        && run({"nft", "add", "chain", "inet", "zelvotest", "out", "{ type filter hook output priority 0; }"})
        && run(QStringList{"nft", "add", "rule", "inet", "zelvotest", "out"} + match + QStringList{"drop"});
}

inline void allowOutput()
{
    run({"nft", "delete", "table", "inet", "zelvotest"});
}

} // namespace Lab

#endif // LAB_H
