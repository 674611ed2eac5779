/*
 * Checks that the main window shows its content uncut on an X11 display whose density comes from
 * the environment. The scale is worked out once before the tests, then a fresh window is built and
 * exposed for each test function and data row and deleted afterwards. Sizes are compared in
 * device-independent pixels except for the grabbed picture, which is in device pixels. The check
 * that sixteen rows are visible is shared: it runs alone and again after a status message has been
 * laid out, since a taller bar takes its height from the table. The hand-written main exists
 * because the startup preparation has to precede the QApplication.
 */
#include "broadcast.h"
#include "mainwindow.h"
#include "messages.h"
#include "portlisteners.h"
#include "startup.h"
#include "statusmessagewrap.h"
#include "windowprobe.h"

#include <QtTest>

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>

// The window on a real X server at the density tests/with-display.sh gave it
// (ZELVO_TEST_DPI): the same 800x650 device-independent pixels at 96 and at
// 192 dpi, with nothing cut.
class tst_HighDpi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deviceSize();
    void buttonTextFits();
    void headersFit();
    void sixteenRowsShow();
    void failureTextsReadWhole_data();
    void failureTextsReadWhole();

private:
    bool sixteenWholeRows() const;

    // Device pixels per device-independent pixel; stays 1 until initTestCase() has read the
    // density.
    qreal scale = 1;
    // Owned by the fixture and valid only between init() and cleanup().
    MainWindow *window = nullptr;
};

void tst_HighDpi::initTestCase()
{
    // A failure in initTestCase() makes Qt Test skip the test functions, so none of them measures
    // on another platform or at an unknown density.
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "run through tests/with-display.sh");
    const int dpi = qEnvironmentVariableIntValue("ZELVO_TEST_DPI");
    // An unset or non-numeric variable reads as 0, so this lower bound catches that case too.
    QVERIFY2(dpi >= 96, "run through tests/with-display.sh --dpi N");
    // 96 dpi gives 1, 144 gives 1.5 and 192 gives 2.
    scale = qreal(dpi) / 96;
}

void tst_HighDpi::init()
{
    window = new MainWindow(nullptr);
    window->show();
    // Geometry and scroll bar visibility are only settled once the window is on screen, so the
    // tests start from an exposed window.
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void tst_HighDpi::cleanup()
{
    delete window;
    window = nullptr;
}

void tst_HighDpi::deviceSize()
{
    QCOMPARE(window->devicePixelRatioF(), scale);
    QCOMPARE(window->size(), QSize(800, 650));
    // What the screen shows: the window's own pixels.
    const QPixmap shot = window->grab();
    // A grab is sized in device pixels: at scale 2 the 800x650 window has to yield 1600x1300.
    QCOMPARE(shot.size(), QSize(qRound(800 * scale), qRound(650 * scale)));
    // The limit is in device-independent pixels, so it reads 100 at any density.
    QCOMPARE(Probe::button(window)->maximumWidth(), 100);
}

void tst_HighDpi::buttonTextFits()
{
    QPushButton *button = Probe::button(window);
    QStyleOptionButton option;
    // Copies the button's rectangle, state and font into the option; the style computes the
    // contents rectangle from these.
    option.initFrom(button);
    // The room inside the frame and padding. Comparing with the button's full width would accept
    // text that runs into its border.
    const QRect textArea = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const int needed = button->fontMetrics().horizontalAdvance(button->text());
    QVERIFY2(needed <= textArea.width(),
             qPrintable(QStringLiteral("\"%1\" needs %2 px, the button has %3").arg(button->text()).arg(needed).arg(textArea.width())));
}

void tst_HighDpi::headersFit()
{
    QTableWidget *table = Probe::deviceTable(window);
    const QFontMetrics metrics(table->horizontalHeader()->font());
    for (int column = 0; column < table->columnCount(); ++column) {
        const QString text = table->horizontalHeaderItem(column)->text();
        const int needed = metrics.horizontalAdvance(text);
        // Strictly less, because the column width covers the whole header section, including the
        // margins around its text.
        QVERIFY2(needed < table->columnWidth(column),
                 qPrintable(QStringLiteral("\"%1\" needs %2 px, its column has %3").arg(text).arg(needed).arg(table->columnWidth(column))));
    }
}

void tst_HighDpi::sixteenRowsShow()
{
    QVERIFY(sixteenWholeRows());
}

// Shared by two tests. The caller must wrap it in QVERIFY: a failure in here is recorded but ends
// only the lambda, and the return value carries it outwards.
bool tst_HighDpi::sixteenWholeRows() const
{
    QTableWidget *table = Probe::deviceTable(window);
    // QCOMPARE and QVERIFY leave a function with a bare return, which a function returning bool
    // does not allow, hence the void lambda around them.
    [&] {
        QCOMPARE(table->rowCount(), 16);
        QVERIFY(!table->verticalScrollBar()->isVisible());
        QVERIFY(!table->horizontalScrollBar()->isVisible());
        // Rows count from 0, so row 15 is the last. Its top plus its height is its lower edge: a
        // top at 450 and a height of 30 need a viewport of at least 480.
        QVERIFY2(table->rowViewportPosition(15) + table->rowHeight(15) <= table->viewport()->height(),
                 qPrintable(QStringLiteral("the last row ends at %1 px, the table shows %2")
                                .arg(table->rowViewportPosition(15) + table->rowHeight(15))
                                .arg(table->viewport()->height())));
    }();
    // Also printed when a check above failed; a negative number then tells how many pixels the
    // last row lacks.
    qInfo("%d px of the table to spare below its 16 rows",
          table->viewport()->height() - table->rowViewportPosition(15) - table->rowHeight(15));
    return !QTest::currentTestFailed();
}

void tst_HighDpi::failureTextsReadWhole_data()
{
    // Every message the window can show, with long words where words come
    // from outside (interface and program names, counts).
    QTest::addColumn<QString>("message");
    Discovery::SendOutcome unreachable;
    unreachable.copies = 1;
    unreachable.noInterface = true;
    unreachable.fallbackError = QStringLiteral("Network is unreachable");
    Discovery::SendOutcome refused;
    // As many copies as the five failures added below, so that no send succeeded.
    refused.copies = 5;
    for (int n = 0; n < 5; ++n)
        refused.failures << QStringLiteral("enp0s31f6-%1 (Operation not permitted)").arg(n);
    Discovery::SendOutcome someRefused = refused;
    // Seven copies with the same five failures leave two that went out, which makes this a partial
    // failure.
    someRefused.copies = 7;
    const QString busy = Discovery::cannotListenMessage(DiscoveryPort, QStringLiteral("Address in use"));
    const auto listener = [](qint64 pid, const QString &program, PortListeners::Takes takes) {
        PortListeners::Listener each;
        each.pid = pid;
        each.program = program;
        each.takes = takes;
        return each;
    };
    // Three listeners of mixed kinds, one taking Every and two taking Some, make for a long text
    // with several names in it.
    const QString listeners = Discovery::otherListenersMessage(
        DiscoveryPort, {listener(4711, "zelvo-scan", PortListeners::Takes::Some),
                        listener(123456, "some-long-program-name", PortListeners::Takes::Some),
                        listener(99, "python3", PortListeners::Takes::Every)});
    QTest::newRow("no interface, no route") << unreachable.message();
    QTest::newRow("gave up waiting") << Discovery::gaveUpWaitingMessage("pid 4711, zelvo-scan");
    QTest::newRow("no lock") << Discovery::lockFailedMessage("Too many open files");
    QTest::newRow("every send refused") << refused.message();
    QTest::newRow("some sends refused") << someRefused.message();
    QTest::newRow("port taken") << busy;
    QTest::newRow("no thread to read") << Discovery::cannotReadMessage(DiscoveryPort, QStringLiteral("Too many open files"));
    QTest::newRow("answers lost") << Discovery::lostMessage(19999, DiscoveryPort);
    QTest::newRow("list stopped") << Discovery::limitMessage(65536, DiscoveryPort);
    QTest::newRow("waiting") << Discovery::waitingMessage();
    QTest::newRow("another listener")
        << Discovery::otherListenersMessage(DiscoveryPort, {listener(4711, "zelvo-scan", PortListeners::Takes::Some)});
    QTest::newRow("three listeners") << listeners;
    QTest::newRow("nobody answered") << Discovery::noAnswerMessage(DiscoveryPort);
    QTest::newRow("nobody answered, firewalld runs") << Discovery::noAnswerMessage(DiscoveryPort, "firewalld");
    // What a scan that hit several failures shows, joined as the window joins them.
    QTest::newRow("two at once") << busy + "; " + unreachable.message();
    QTest::newRow("four at once, more than the room") << busy + "; " + refused.message() + "; "
            + Discovery::lostMessage(19999, DiscoveryPort) + "; " + listeners;
}

void tst_HighDpi::failureTextsReadWhole()
{
    // Shown in full where the window has the room: every line the text
    // takes fits inside the bar, clear of its edges and of the size grip,
    // and the bar inside the window. Where it has not, the lines that fit,
    // and the whole text in the tooltip and for a screen reader. Either way
    // the list keeps its 16 rows.
    QFETCH(QString, message);
    QStatusBar *bar = window->statusBar();
    bar->showMessage(message);
    // The room for text in window coordinates: 15 px off either end, stopping one pixel before a
    // visible size grip, and clipped to the window. The grip's position is relative to the bar, so
    // the bar's x is added. With a bar from 0 to 799 the text may use 15 to 784, or up to 779 if
    // the grip starts at 780.
    const auto area = [this, bar] {
        QRect inside = bar->geometry().adjusted(15, 0, -15, 0);
        const QSizeGrip *grip = bar->findChild<QSizeGrip *>();
        if (grip && grip->isVisible())
            inside.setRight(qMin(inside.right(), bar->x() + grip->geometry().left() - 1));
        return inside & window->rect();
    };
    auto *wrap = bar->findChild<StatusMessageWrap *>();
    QVERIFY(wrap);
    const auto shown = [wrap] { return wrap->lines().join(QLatin1Char('\n')); };
    // Height of the shown lines when laid out again in that width. A line too wide for it would
    // wrap once more and add height; 10000 merely leaves the layout room downwards.
    const auto needed = [&] {
        return bar->fontMetrics().boundingRect(QRect(0, 0, area().width(), 10000), Qt::TextWordWrap, shown()).height();
    };
    // Retried while events are processed, since wrapping and layout may follow showMessage()
    // later. Both lambdas read the geometry afresh on each attempt.
    QTRY_VERIFY2(!wrap->lines().isEmpty() && needed() <= area().height(),
                 qPrintable(QStringLiteral("%1 px of text, %2 px of the bar in the window: \"%3\"")
                                .arg(needed())
                                .arg(area().height())
                                .arg(shown())));
    // The bar keeps the full message even if only part of it is drawn, and asking for it must not
    // yield the shortened lines.
    QCOMPARE(bar->currentMessage(), message);
    QCOMPARE(window->size(), QSize(800, 650));
    QVERIFY(Probe::deviceTable(window)->isVisible());
    for (const QString &line : wrap->lines())
        QVERIFY2(bar->fontMetrics().horizontalAdvance(line) <= area().width(), qPrintable(line));
    // Whole when the lines hold every character of it (a line may end at
    // a space or after a hyphen).
    const auto squeezed = [](QString text) { return text.remove(QLatin1Char(' ')).remove(QLatin1Char('\n')); };
    // A break can replace a space, or add a newline as in "zelvo-" and "scan", so both are dropped
    // from the two sides. Lost characters or an added ellipsis still make them differ.
    const bool whole = squeezed(shown()) == squeezed(message);
    if (!whole) {
        // U+2026 is the ellipsis: a cut text has to show that it goes on.
        QVERIFY2(wrap->lines().last().endsWith(QChar(0x2026)), qPrintable(shown()));
        QCOMPARE(bar->toolTip(), message);
    } else {
        // With the whole text visible the tooltip must be empty, which also catches one left over
        // from a longer message.
        QCOMPARE(bar->toolTip(), QString());
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Name), message);
    // And none of it at the list's cost.
    QVERIFY(sixteenWholeRows());
    // ZELVO_TEST_SHOTS=DIR keeps what the window looks like, for a person to see.
    const QString shots = qEnvironmentVariable("ZELVO_TEST_SHOTS");
    // Spaces in the row's name become hyphens: "no lock" at scale 2 is saved as
    // no-lock-192dpi.png. The folder has to exist already, otherwise save() returns false and the
    // test fails.
    if (!shots.isEmpty())
        QVERIFY(window->grab().save(QStringLiteral("%1/%2-%3dpi.png")
                                        .arg(shots, QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')))
                                        .arg(qRound(96 * scale))));
    qInfo("%d px wide in one line, %d px of width for it; %d lines shown%s", bar->fontMetrics().horizontalAdvance(message),
          area().width(), int(wrap->lines().size()), whole ? "" : ", cut short");
}

int main(int argc, char *argv[])
{
    prepareStartup(); // as the program's main() does
    QApplication application(argc, argv);
    tst_HighDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdpi.moc"
