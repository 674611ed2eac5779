#include "firewall.h"
#include "mainwindow.h"
#include "messages.h"
#include "testreplies.h"
#include "windowprobe.h"

#include <QtTest>

#include <QAccessible>
#include <QImage>
#include <QProgressBar>
#include <QScrollBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QUdpSocket>

#include <functional>

// What assistive technology gets from the window, read in process through
// Qt's accessible interfaces from the window down (no accessibility bus),
// and the keyboard path. Scans broadcast, so this runs in a network
// namespace of its own; the answers come from a socket on 127.0.0.1.
class tst_Accessibility : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void deviceTableInTree();
    void hitTestFindsDeviceTable();
    void names();
    void statusBarName();
    void countInDescription_data();
    void countInDescription();
    void tabOrder();
    void focusAfterScan_data();
    void focusAfterScan();
    void countWhereTheFocusIs();
    void keysMoveTheCurrentCell_data();
    void keysMoveTheCurrentCell();

private:
    // A scan that lists these replies; true when it ended.
    bool scanWith(const QList<DeviceReply> &replies);
    QAccessibleInterface *root() const { return QAccessible::queryAccessibleInterface(window); }
    // Every interface below `from`, depth first, as a screen reader walks it.
    static QList<QAccessibleInterface *> walk(QAccessibleInterface *from);
    static QAccessibleInterface *find(QAccessibleInterface *from, const std::function<bool(QAccessibleInterface *)> &match);

    MainWindow *window = nullptr;
    QUdpSocket *sender = nullptr;
};


namespace {

const QList<DeviceReply> ThreeSwitches = {
    testReply(1, "c0a801fe", "001a2b3c4d5e", "Core switch", "Server room"),
    testReply(9, "0a000001", "02aabbccddee", "Коммутатор ядра, очень длинное описание", "Этаж 2"),
    testReply(4, "ac100001", "0a0b0c0d0e0f", "Access", "Hall"),
};

} // namespace

void tst_Accessibility::init()
{

    window = new MainWindow(nullptr);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    sender = new QUdpSocket(this);
    QVERIFY2(sender->bind(QHostAddress(QHostAddress::LocalHost), 0), qPrintable(sender->errorString()));
}

void tst_Accessibility::cleanup()
{
    delete window;
    window = nullptr;
    delete sender;
    sender = nullptr;
}

bool tst_Accessibility::scanWith(const QList<DeviceReply> &replies)
{
    QPushButton *button = Probe::button(window);
    QTest::mouseClick(button, Qt::LeftButton);
    for (const DeviceReply &reply : replies)
        sender->writeDatagram(Discovery::encode(reply), QHostAddress::LocalHost, DiscoveryPort);
    // The count is told once the last replies are listed, after the scan's end.
    QTableWidget *devices = Probe::deviceTable(window);
    return QTest::qWaitFor([&] { return button->isEnabled() && !devices->accessibleDescription().isEmpty(); }, 5000)
           && Probe::filledRows(window).size() == replies.size();
}

QList<QAccessibleInterface *> tst_Accessibility::walk(QAccessibleInterface *from)
{
    QList<QAccessibleInterface *> found;
    for (int i = 0; i < from->childCount(); ++i) {
        if (QAccessibleInterface *child = from->child(i)) {
            found << child << walk(child);
        }
    }
    return found;
}

QAccessibleInterface *tst_Accessibility::find(QAccessibleInterface *from,
                                              const std::function<bool(QAccessibleInterface *)> &match)
{
    for (QAccessibleInterface *candidate : walk(from))
        if (match(candidate))
            return candidate;
    return nullptr;
}

void tst_Accessibility::deviceTableInTree()
{
    QVERIFY(scanWith(ThreeSwitches));

    // One table in the whole tree: the device table, not the empty frame.
    QList<QAccessibleInterface *> tables;
    for (QAccessibleInterface *node : walk(root()))
        if (node->role() == QAccessible::Table)
            tables << node;
    QCOMPARE(tables.size(), 1);
    QAccessibleInterface *table = tables.first();
    QCOMPARE(table->object(), Probe::deviceTable(window));
    QCOMPARE(table->text(QAccessible::Name), QStringLiteral("Switches found"));

    // Its parent, the frame, lists it, and it knows its parent.
    QAccessibleInterface *frame = table->parent();
    QVERIFY(frame);
    QCOMPARE(frame->object()->objectName(), QStringLiteral("tableID"));
    QCOMPARE(frame->role(), QAccessible::Pane);
    QCOMPARE(frame->childCount(), 1);
    QCOMPARE(frame->child(0), table);
    QCOMPARE(frame->indexOfChild(table), 0);
    QVERIFY(!frame->state().focusable);
    QCOMPARE(frame->parent()->object(), window->centralWidget());
    QVERIFY(frame->parent()->indexOfChild(frame) >= 0);

    QAccessibleTableInterface *grid = table->tableInterface();
    QVERIFY(grid);
    QCOMPARE(grid->rowCount(), 16);
    QCOMPARE(grid->columnCount(), 5);
    // The headers as the table's children. (Qt's cells hand out header
    // interfaces that nobody frees, so they are not asked here.)
    QStringList headers;
    for (int i = 0; i < table->childCount(); ++i)
        if (table->child(i)->role() == QAccessible::ColumnHeader)
            headers << table->child(i)->text(QAccessible::Name);
    QCOMPARE(headers, (QStringList{"Device", "IP", "MAC", "Device description", "Device Location"}));
    // Every listed cell reads as the screen shows it, the Cyrillic text in
    // full although the column cuts it.
    for (int row = 0; row < 3; ++row) {
        const QStringList shown = Probe::rowTexts(window, row);
        for (int column = 0; column < 5; ++column)
            QCOMPARE(grid->cellAt(row, column)->text(QAccessible::Name), shown.at(column));
    }
    QCOMPARE(grid->cellAt(1, 1)->text(QAccessible::Name), QStringLiteral("10.0.0.1"));
    QCOMPARE(grid->cellAt(1, 3)->text(QAccessible::Name), QString::fromUtf8("Коммутатор ядра, очень длинное описание"));
    QCOMPARE(grid->cellAt(3, 1)->text(QAccessible::Name), QString());
    QCOMPARE(grid->cellAt(1, 1)->parent(), table);
    QCOMPARE(table->text(QAccessible::Description), QStringLiteral("3 switches answered"));
}

void tst_Accessibility::hitTestFindsDeviceTable()
{
    QVERIFY(scanWith(ThreeSwitches));
    QTableWidget *devices = Probe::deviceTable(window);
    // The first row's IP cell, in screen coordinates, as a screen reader's
    // mouse review asks for it, from the window down.
    const QRect cell = devices->visualItemRect(devices->item(0, 1));
    const QPoint point = devices->viewport()->mapToGlobal(cell.center());
    QList<QObject *> path;
    QAccessibleInterface *hit = root();
    while (QAccessibleInterface *child = hit->childAt(point.x(), point.y())) {
        hit = child;
        path << hit->object();
    }
    QVERIFY2(path.contains(devices), "the hit test passed the device table by");
    QCOMPARE(hit->role(), QAccessible::Cell);
    QCOMPARE(hit->text(QAccessible::Name), QStringLiteral("192.168.1.254"));
}

void tst_Accessibility::names()
{
    const struct {
        QObject *object;
        QAccessible::Role role;
        QString name;
    } expected[] = {
        {window, QAccessible::Window, Probe::title()},
        {Probe::button(window), QAccessible::Button, QStringLiteral("Search Zelvo")},
        {Probe::progress(window), QAccessible::ProgressBar, QStringLiteral("Search progress")},
        {Probe::deviceTable(window), QAccessible::Table, QStringLiteral("Switches found")},
        {window->statusBar(), QAccessible::StatusBar, QStringLiteral("Status")},
    };
    for (const auto &e : expected) {
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(e.object);
        QVERIFY(node);
        QCOMPARE(node->role(), e.role);
        QCOMPARE(node->text(QAccessible::Name), e.name);
    }
    // Every node a screen reader stops at has a name; the panes and the
    // cells of rows without a switch need none.
    for (QAccessibleInterface *node : walk(root())) {
        const QAccessible::Role role = node->role();
        if (role == QAccessible::Cell || role == QAccessible::Pane || role == QAccessible::Client)
            continue;
        if (node->state().invisible)
            continue;
        QVERIFY2(!node->text(QAccessible::Name).isEmpty(),
                 qPrintable(QStringLiteral("unnamed: role %1, %2")
                                .arg(int(role))
                                .arg(node->object() ? QString::fromLatin1(node->object()->metaObject()->className())
                                                    : QStringLiteral("no object"))));
    }
    // Names for assistive technology only: nothing new on the screen.
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
    QCOMPARE(Probe::progress(window)->text(), QStringLiteral("0%"));
}

void tst_Accessibility::statusBarName()
{
    // A message names the status bar, as Qt has it, so that a failure is
    // read out; without one it is still named.
    QStatusBar *bar = window->statusBar();
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(bar);
    bar->showMessage(QStringLiteral("Cannot listen on UDP port 6123: in use"));
    QCOMPARE(node->text(QAccessible::Name), QStringLiteral("Cannot listen on UDP port 6123: in use"));
    bar->clearMessage();
    QCOMPARE(node->text(QAccessible::Name), QStringLiteral("Status"));
}

void tst_Accessibility::countInDescription_data()
{
    QTest::addColumn<int>("switches");
    QTest::addColumn<QString>("description");
    QTest::newRow("none: said on the screen too") << 0 << Discovery::noAnswerMessage(DiscoveryPort, Firewall::active());
    QTest::newRow("one") << 1 << "1 switch answered";
    QTest::newRow("three") << 3 << "3 switches answered";
    QTest::newRow("twenty, past the 16 rows") << 20 << "20 switches answered";
}

void tst_Accessibility::countInDescription()
{
    QFETCH(int, switches);
    QFETCH(QString, description);
    QList<DeviceReply> replies;
    for (int n = 0; n < switches; ++n)
        replies << numberedReply(n);
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(Probe::deviceTable(window));

    // Twice: the second scan's count is told again, though it is the same.
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(Probe::button(window), Qt::LeftButton);
        QCOMPARE(table->text(QAccessible::Description), QString()); // not the last scan's count
        for (const DeviceReply &reply : replies)
            sender->writeDatagram(Discovery::encode(reply), QHostAddress::LocalHost, DiscoveryPort);
        QTRY_COMPARE_WITH_TIMEOUT(table->text(QAccessible::Description), description, 5000);
        QCOMPARE(Probe::filledRows(window).size(), switches);
        QVERIFY(Probe::button(window)->isEnabled());
        // The status bar says nothing when switches answered, and why there
        // may be none when none did.
        QCOMPARE(window->statusBar()->currentMessage(), switches ? QString() : description);
    }
}

void tst_Accessibility::tabOrder()
{
    QPushButton *button = Probe::button(window);
    QTableWidget *devices = Probe::deviceTable(window);
    QCOMPARE(QApplication::focusWidget(), button);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), devices);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), devices);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), button);
}

void tst_Accessibility::focusAfterScan_data()
{
    QTest::addColumn<bool>("onButton");
    QTest::newRow("on the button: Space searches again") << true;
    QTest::newRow("on the device table: stays there") << false;
}

void tst_Accessibility::focusAfterScan()
{
    QFETCH(bool, onButton);
    QPushButton *button = Probe::button(window);
    QTableWidget *devices = Probe::deviceTable(window);
    QWidget *start = onButton ? static_cast<QWidget *>(button) : devices;
    start->setFocus();
    QCOMPARE(QApplication::focusWidget(), start);

    for (int round = 0; round < 2; ++round) {
        // The keyboard's way where the focus is on the button.
        if (onButton)
            QTest::keyClick(button, Qt::Key_Space);
        else
            QVERIFY(QMetaObject::invokeMethod(window, "make"));
        QVERIFY(!button->isEnabled());
        QCOMPARE(QApplication::focusWidget(), devices);
        sender->writeDatagram(Discovery::encode(ThreeSwitches.first()), QHostAddress::LocalHost, DiscoveryPort);
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 5000);
        QCOMPARE(QApplication::focusWidget(), start);
    }
}

void tst_Accessibility::countWhereTheFocusIs()
{
    // Space on the button: the focus goes to the table while the search
    // runs and back to the button at its end. A screen reader reads out a
    // new description of the focused widget only, so the count has to come
    // to the button, and once it has the focus again.
    QPushButton *button = Probe::button(window);
    QCOMPARE(QApplication::focusWidget(), button);
    for (int round = 0; round < 2; ++round) {
        QString heldAtFocus = QStringLiteral("<focus not back>");
        QMetaObject::Connection watch = connect(qApp, &QApplication::focusChanged, this, [&](QWidget *, QWidget *now) {
            if (now == button)
                heldAtFocus = button->accessibleDescription();
        });
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(button->accessibleDescription(), QString()); // not the last search's
        for (const DeviceReply &reply : ThreeSwitches)
            sender->writeDatagram(Discovery::encode(reply), QHostAddress::LocalHost, DiscoveryPort);
        QTRY_COMPARE_WITH_TIMEOUT(button->accessibleDescription(), QStringLiteral("3 switches answered"), 5000);
        disconnect(watch);
        QCOMPARE(QApplication::focusWidget(), button);
        QCOMPARE(heldAtFocus, QString()); // told after the focus came back: a change it hears
    }
}

void tst_Accessibility::keysMoveTheCurrentCell_data()
{
    QTest::addColumn<int>("switches");
    QTest::addColumn<QString>("keys"); // as QKeySequence reads them
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::newRow("down, right") << 40 << "Down, Right" << 1 << 1;
    QTest::newRow("end, left") << 40 << "End, Left" << 0 << 3;
    QTest::newRow("right, home") << 40 << "Right, Right, Home" << 0 << 0;
    QTest::newRow("ctrl+end: the last switch, scrolled to") << 40 << "Ctrl+End" << 39 << 4;
    QTest::newRow("ctrl+end, ctrl+home") << 40 << "Ctrl+End, Ctrl+Home" << 0 << 0;
    QTest::newRow("page down three times: the last") << 40 << "PgDown, PgDown, PgDown" << 39 << 0;
    QTest::newRow("ctrl+end, page up three times") << 40 << "Ctrl+End, PgUp, PgUp, PgUp" << 0 << 4;
    QTest::newRow("up and left at the top stay") << 3 << "Up, Left, Home" << 0 << 0;
    QTest::newRow("down stops at the last switch listed") << 3 << "Down, Down, Down, Right" << 2 << 1;
    QTest::newRow("right stops at the last column") << 3 << "End, Right" << 0 << 4;
}

void tst_Accessibility::keysMoveTheCurrentCell()
{
    QFETCH(int, switches);
    QFETCH(QString, keys);
    QFETCH(int, row);
    QFETCH(int, column);
    QList<DeviceReply> replies;
    for (int n = 0; n < switches; ++n)
        replies << numberedReply(n);
    QVERIFY(scanWith(replies));
    QTableWidget *devices = Probe::deviceTable(window);
    QAccessibleTableInterface *grid = QAccessible::queryAccessibleInterface(devices)->tableInterface();

    // Tab to the table: its first cell becomes current, to be seen and read.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), devices);
    QCOMPARE(devices->currentIndex(), devices->model()->index(0, 0));

    const QKeySequence sequence(keys);
    QCOMPARE(sequence.count(), keys.count(QLatin1Char(',')) + 1);
    QTest::keySequence(devices, sequence);
    const QModelIndex current = devices->currentIndex();
    QCOMPARE(current.row(), row);
    QCOMPARE(current.column(), column);

    // In view, whole, and marked: the frame drawn round it in the
    // highlight colour.
    const QRect cell = devices->visualRect(current);
    QVERIFY2(devices->viewport()->rect().contains(cell),
             qPrintable(QStringLiteral("row %1 is not in view").arg(row)));
    QCOMPARE(devices->verticalScrollBar()->value() > 0, row >= 16);
    const QImage shot = devices->viewport()->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    const QColor mark = devices->palette().color(QPalette::Active, QPalette::Highlight);
    for (const QPoint &edge : {QPoint(cell.center().x(), cell.top() + 1), QPoint(cell.left() + 1, cell.center().y()),
                               QPoint(cell.center().x(), cell.bottom() - 1)})
        QCOMPARE(shot.pixelColor(edge * ratio), mark);

    // Told to a screen reader as the focused cell, as Qt tells it for any
    // table; nothing selected, nothing to edit, still black.
    QAccessibleInterface *focused = grid->cellAt(row, column);
    QVERIFY(focused->state().focused);
    QCOMPARE(focused->text(QAccessible::Name), devices->item(row, column)->text());
    if (row != 0 || column != 0)
        QVERIFY(!grid->cellAt(0, 0)->state().focused);
    QVERIFY(devices->selectedItems().isEmpty());
    QCOMPARE(devices->item(row, column)->flags(), Qt::NoItemFlags);
    QCOMPARE(devices->item(row, column)->data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    QVERIFY(!devices->viewport()->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly)); // no editor

    // And Tab still leaves the table for the button.
    QTest::keyClick(devices, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Probe::button(window));
}

QTEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
