/*
 * Checks how an outcome of sending the discovery request turns into a status bar text and a
 * yes-or-no answer on whether nothing went out. The rows build their outcomes by hand, so the
 * result does not depend on the machine's network interfaces. An empty message stands for nothing
 * to report.
 */
#include "broadcast.h"

#include <QtTest>

// What the status bar says about sending the request.

Q_DECLARE_METATYPE(Discovery::SendOutcome)

class tst_Broadcast : public QObject
{
    Q_OBJECT

private slots:
    void message_data();
    void message();
};

// Here copies counts the attempts, failed ones included: 2 copies with 1 failure still means one
// went out, while 4 copies with 4 failures means none did.
static Discovery::SendOutcome outcome(int copies, const QStringList &failures, bool noInterface = false,
                                      const QString &fallbackError = QString())
{
    Discovery::SendOutcome o;
    o.copies = copies;
    o.failures = failures;
    o.noInterface = noInterface;
    o.fallbackError = fallbackError;
    return o;
}

static QStringList refused(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("eth%1 (Operation not permitted)").arg(i);
    return names;
}

void tst_Broadcast::message_data()
{
    QTest::addColumn<Discovery::SendOutcome>("sent");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("sentNone");

    QTest::newRow("all went") << outcome(2, {}) << QString() << false;
    QTest::newRow("one of two failed") << outcome(2, refused(1))
                                       << "Cannot send the discovery request through eth0 (Operation not permitted)" << false;
    QTest::newRow("all four failed") << outcome(4, refused(4))
        << "Cannot send the discovery request: eth0 (Operation not permitted), eth1 (Operation not permitted), "
           "eth2 (Operation not permitted), eth3 (Operation not permitted)" << true;
    // Only the first three failures are named and the rest counted, 201 - 3 = 198. The row above
    // still lists all four of its failures.
    QTest::newRow("201 failed: shortened") << outcome(201, refused(201))
        << "Cannot send the discovery request: eth0 (Operation not permitted), eth1 (Operation not permitted), "
           "eth2 (Operation not permitted) and 198 more" << true;
    // No interface passed the checks (under Wine without a gateway), yet the
    // system sent the request: it went, and the answers are listed.
    QTest::newRow("no interface, sent by route") << outcome(1, {}, true) << QString() << false;
    // This differs from the row above only in the fallback error, and that alone turns success
    // into failure.
    QTest::newRow("no interface, no route") << outcome(1, {}, true, "Network is unreachable")
        << "Cannot send the discovery request: no network interface is up, connected and has an IPv4 address "
           "(Network is unreachable)" << true;
}

void tst_Broadcast::message()
{
    QFETCH(Discovery::SendOutcome, sent);
    QFETCH(QString, message);
    QFETCH(bool, sentNone);
    QCOMPARE(sent.message(), message);
    QCOMPARE(sent.sentNone(), sentNone);
    // Unshortened, 201 names of at least 30 characters each would run past 6000.
    QVERIFY(sent.message().size() < 300);
}

QTEST_GUILESS_MAIN(tst_Broadcast)
#include "tst_broadcast.moc"
