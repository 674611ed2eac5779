#include "firewall.h"

#include <QtTest>

#include <QTemporaryDir>

// Which firewall the window names when nobody answered, read from a made-up
// system root: ufw's setting and the running processes' names.
class tst_Firewall : public QObject
{
    Q_OBJECT

private slots:
    void active_data();
    void active();
};

void tst_Firewall::active_data()
{
    QTest::addColumn<QString>("ufwConf");   // etc/ufw/ufw.conf, or none when empty
    QTest::addColumn<QStringList>("comms"); // proc/N/comm for N = 1, 2, ...
    QTest::addColumn<QString>("expected");
    const QStringList plain = {"systemd\n", "sshd\n"};
    QTest::newRow("nothing known") << QString() << plain << QString();
    QTest::newRow("ufw enabled") << "# comment\nENABLED=yes\nLOGLEVEL=low\n" << plain << "ufw";
    QTest::newRow("ufw enabled, quoted, spaced") << "  ENABLED = \"yes\"\n" << plain << "ufw";
    QTest::newRow("ufw installed but off") << "ENABLED=no\n" << plain << QString();
    QTest::newRow("ufw off, a comment that says yes") << "#ENABLED=yes\nENABLED=no\n" << plain << QString();
    QTest::newRow("firewalld running") << QString() << QStringList{"systemd\n", "firewalld\n"} << "firewalld";
    QTest::newRow("a process named like it is not it") << QString() << QStringList{"firewalld-helper\n"} << QString();
}

void tst_Firewall::active()
{
    QFETCH(QString, ufwConf);
    QFETCH(QStringList, comms);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir top(root.path());
    if (!ufwConf.isEmpty()) {
        QVERIFY(top.mkpath(QStringLiteral("etc/ufw")));
        QFile conf(top.filePath(QStringLiteral("etc/ufw/ufw.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(ufwConf.toUtf8());
    }
    for (int i = 0; i < comms.size(); ++i) {
        const QString dir = QStringLiteral("proc/%1").arg(i + 1);
        QVERIFY(top.mkpath(dir));
        QFile comm(top.filePath(dir + QStringLiteral("/comm")));
        QVERIFY(comm.open(QIODevice::WriteOnly));
        comm.write(comms.at(i).toUtf8());
    }
    // Not a process: a folder of /proc whose name is no number.
    QVERIFY(top.mkpath(QStringLiteral("proc/self")));
    QCOMPARE(Firewall::active(root.path()), expected);
}

QTEST_MAIN(tst_Firewall)
#include "tst_firewall.moc"
