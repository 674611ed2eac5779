#ifndef SIMPROCESS_H
#define SIMPROCESS_H

#include <QProcess>
#include <QStringList>
#include <QTest>

// A switch-sim process, started on this host or on a lab host (through
// "ip netns exec"), waited for until it listens.
class SimProcess
{
public:
    ~SimProcess() { stop(); }

    bool start(const QStringList &arguments, const QString &labHost = QString())
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        if (labHost.isEmpty())
            process.start(QStringLiteral(SWITCH_SIM_PATH), arguments);
        else
            process.start(QStringLiteral("ip"), QStringList{"netns", "exec", labHost, SWITCH_SIM_PATH} + arguments);
        return QTest::qWaitFor([this] { return output().contains("listening on UDP port 6123"); }, 5000);
    }

    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }

    QByteArray output()
    {
        stdoutText += process.readAllStandardOutput();
        return stdoutText;
    }
    // The lines it printed for requests it answered.
    QList<QByteArray> answered()
    {
        QList<QByteArray> lines;
        for (const QByteArray &line : output().split('\n'))
            if (line.startsWith("request from"))
                lines << line;
        return lines;
    }
    QByteArray errors() { return process.readAllStandardError(); }

    QProcess process;

private:
    QByteArray stdoutText;
};

#endif // SIMPROCESS_H
