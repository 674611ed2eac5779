/*
 * Checks the main window as its constructor leaves it: object tree, texts, size limits, slots,
 * device table and bound socket. A fresh window is made before each test function and data row and
 * deleted after it, so changes to one window do not reach the next test. Two tests show the window
 * because they need real geometry or mouse input; others read the objects directly, partly through
 * the Probe helpers. The font test changes application-wide state and puts it back itself. The
 * last test leaves the window alone and runs the built program as a child process without a
 * display.
 */
#include "mainwindow.h"
#include "mainwindowform.h"
#include "windowprobe.h"

#include <QtTest>

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QUdpSocket>
#include <QVBoxLayout>

// The window as built, before any scan: its form, its meta-object and its
// device table.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formTree();
    void objectNames_data();
    void objectNames();
    void texts();
    void sizeLimits();
    void setupFormAlone();
    void metaObject();
    void deviceTable();
    void addressesFit_data();
    void addressesFit();
    void blankCells();
    void cellsCannotBeSelected();
    void setRowCnt_data();
    void setRowCnt();
    void openUrl();
    void initialState();
    void noDisplay_data();
    void noDisplay();

private:
    QTableWidget *devices() const;

    // Owned by the fixture; created in init(), deleted and nulled in cleanup().
    MainWindow *window = nullptr;
};

void tst_MainWindow::init()
{
    window = new MainWindow(nullptr);
}

void tst_MainWindow::cleanup()
{
    // The UDP socket is a child of the window (see initialState), so this closes it too and gives
    // up its port before the next init() builds a window.
    delete window;
    window = nullptr;
}

QTableWidget *tst_MainWindow::devices() const
{
    return Probe::deviceTable(window);
}

// Walks down from the central widget by position, so the order of the children counts as well as
// their presence. A cast that finds another type gives null and is verified before it is used,
// which turns a changed tree into a failed check instead of a crash.
void tst_MainWindow::formTree()
{
    auto *central = qobject_cast<QWidget *>(window->centralWidget());
    QVERIFY(central);
    QCOMPARE(central->objectName(), QStringLiteral("centralWidget"));

    auto *grid = qobject_cast<QGridLayout *>(central->layout());
    QVERIFY(grid);
    QCOMPARE(grid->objectName(), QStringLiteral("gridLayout"));
    QCOMPARE(grid->spacing(), 6);
    QCOMPARE(grid->contentsMargins(), QMargins(11, 11, 11, 11));
    QCOMPARE(grid->count(), 1);

    // A nested layout is an item of its parent layout, not a widget, so it is reached through
    // layout() on the item.
    auto *vertical = qobject_cast<QVBoxLayout *>(grid->itemAtPosition(0, 0)->layout());
    QVERIFY(vertical);
    QCOMPARE(vertical->objectName(), QStringLiteral("verticalLayout"));
    QCOMPARE(vertical->spacing(), 6);
    QCOMPARE(vertical->count(), 3);

    auto *horizontal = qobject_cast<QHBoxLayout *>(vertical->itemAt(0)->layout());
    QVERIFY(horizontal);
    QCOMPARE(horizontal->objectName(), QStringLiteral("horizontalLayout"));
    QCOMPARE(horizontal->count(), 2);
    QCOMPARE(horizontal->itemAt(0)->widget()->objectName(), QStringLiteral("MakeID"));
    // The second item is a stretchable gap: it expands sideways and takes the width that the
    // button, limited to 100 px, leaves over.
    QSpacerItem *spacer = horizontal->itemAt(1)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), QSize(40, 20));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);

    QCOMPARE(vertical->itemAt(1)->widget()->objectName(), QStringLiteral("ProgressID"));
    QCOMPARE(vertical->itemAt(2)->widget()->objectName(), QStringLiteral("tableID"));
    // Without stretch factors the children's own size policies decide which of them gets spare
    // height.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(vertical->stretch(i), 0);

    QCOMPARE(window->statusBar()->objectName(), QStringLiteral("statusBar"));
    // Asks for menuWidget() because menuBar() would create an empty menu bar if there were none,
    // and so alter what is being checked.
    QVERIFY(!window->menuWidget());

    // The four actions belong to the window and are shown nowhere.
    const auto actions = window->findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(actions.size(), 4);
    // findChildren() leaves out the object it is called on, so the window is added by hand.
    const auto widgets = window->findChildren<QWidget *>() << window;
    for (QAction *action : actions) {
        // Being a child of the window does not display an action; it has to be in a widget's
        // actions() list for that, so the lists are searched.
        for (const QWidget *widget : widgets)
            QVERIFY2(!widget->actions().contains(action), qPrintable(widget->objectName()));
        QVERIFY(action->shortcut().isEmpty());
    }
    QCOMPARE(window->toolButtonStyle(), Qt::ToolButtonIconOnly);

    QPushButton *button = Probe::button(window);
    QCOMPARE(button->maximumWidth(), 100);
    // This is Qt's QWIDGETSIZE_MAX, (1 << 24) - 1: the height has no limit of its own.
    QCOMPARE(button->maximumHeight(), 16777215);
    QCOMPARE(button->autoRepeatDelay(), 300);
    QVERIFY(!button->autoRepeat());
    QVERIFY(!button->autoDefault());
    QVERIFY(!button->isDefault());
    QVERIFY(!button->isFlat());
    // Layouts own no widgets. The button sits in the innermost layout, yet its parent is the
    // widget on which the outermost one is installed.
    QCOMPARE(button->parent(), central);
}

void tst_MainWindow::objectNames_data()
{
    QTest::addColumn<QString>("name");
    // Compared with the exact class name, so a subclass with its own Q_OBJECT would not match.
    QTest::addColumn<QString>("className");

    QTest::newRow("action") << "action" << "QAction";
    QTest::newRow("exitID") << "exitID" << "QAction";
    QTest::newRow("versionID") << "versionID" << "QAction";
    QTest::newRow("helpID") << "helpID" << "QAction";
    QTest::newRow("centralWidget") << "centralWidget" << "QWidget";
    QTest::newRow("gridLayout") << "gridLayout" << "QGridLayout";
    QTest::newRow("verticalLayout") << "verticalLayout" << "QVBoxLayout";
    QTest::newRow("horizontalLayout") << "horizontalLayout" << "QHBoxLayout";
    QTest::newRow("MakeID") << "MakeID" << "QPushButton";
    QTest::newRow("ProgressID") << "ProgressID" << "QProgressBar";
    QTest::newRow("tableID") << "tableID" << "QTableWidget";
    QTest::newRow("statusBar") << "statusBar" << "QStatusBar";
}

void tst_MainWindow::objectNames()
{
    QFETCH(QString, name);
    QFETCH(QString, className);

    // The search is recursive and includes layouts and actions, as they are QObjects too.
    // Demanding one hit also catches a name used twice; the inner device table has no name and so
    // cannot clash with "tableID".
    const auto found = window->findChildren<QObject *>(name);
    QCOMPARE(found.size(), 1);
    QCOMPARE(QString::fromLatin1(found.first()->metaObject()->className()), className);
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
}

void tst_MainWindow::texts()
{
    QCOMPARE(window->windowTitle(), QStringLiteral("Korvane Zelvo Seacher v1.2"));
    // Keeps the title that the Probe helpers expect in step with the one the window really has.
    QCOMPARE(Probe::title(), window->windowTitle());
    QCOMPARE(Probe::button(window)->text(), QStringLiteral("Search Zelvo"));
    // The Cyrillic literals are decoded as UTF-8, so this source has to stay in that encoding.
    QCOMPARE(window->findChild<QAction *>(QStringLiteral("action"))->text(), QString::fromUtf8("Открыть"));
    QCOMPARE(window->findChild<QAction *>(QStringLiteral("exitID"))->text(), QString::fromUtf8("Выход"));
    QCOMPARE(window->findChild<QAction *>(QStringLiteral("versionID"))->text(), QString::fromUtf8("Версия"));
    QCOMPARE(window->findChild<QAction *>(QStringLiteral("helpID"))->text(), QString::fromUtf8("Справка"));
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
}

void tst_MainWindow::sizeLimits()
{
    QCOMPARE(window->size(), QSize(800, 650));
    // Minimum and maximum share the width 800, so only the height can change, between 500 and 650;
    // the window starts at its maximum.
    QCOMPARE(window->minimumSize(), QSize(800, 500));
    QCOMPARE(window->maximumSize(), QSize(800, 650));
    QCOMPARE(window->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(window->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Both requests fall outside the limits and must be clamped: 2000x2000 to 800x650, then
    // 100x100 to 800x500. The comparisons retry because a shown window may get its final size only
    // through later events.
    window->resize(2000, 2000);
    QTRY_COMPARE(window->size(), QSize(800, 650));
    window->resize(100, 100);
    QTRY_COMPARE(window->size(), QSize(800, 500));
}

void tst_MainWindow::setupFormAlone()
{
    // What the form leaves before the window completes it, built again on a
    // window that already has a name of its own.
    window->setObjectName(QStringLiteral("custom"));
    MainWindowForm form;
    form.setupForm(window);
    // The form must leave an existing object name alone.
    QCOMPARE(window->objectName(), QStringLiteral("custom"));
    // Not the title that texts() expects: the window replaces it once the form is set up. Likewise
    // the progress value of 24 is the form's own, while initialState() finds 0.
    QCOMPARE(window->windowTitle(), QStringLiteral("Zelvo Searcher 1.2"));
    QCOMPARE(form.ProgressID->value(), 24);
    QCOMPARE(form.tableID->rowCount(), 0);
    QCOMPARE(form.tableID->columnCount(), 0);
    QVERIFY(form.statusBar->currentMessage().isEmpty());
    QCOMPARE(form.MakeID->text(), QStringLiteral("Search Zelvo"));
}

// Pins the slots by name, order and signature. Calls made by name, as in setRowCnt() and
// openUrl(), are resolved at run time, so a renamed slot would still compile and only fail when
// called.
void tst_MainWindow::metaObject()
{
    const QMetaObject *meta = window->metaObject();
    QCOMPARE(meta->className(), "MainWindow");
    QCOMPARE(meta->superClass(), &QMainWindow::staticMetaObject);
    // Subtracting the offset leaves the methods declared by MainWindow itself. A further signal,
    // slot or invokable method changes the count and fails here.
    QCOMPARE(meta->methodCount() - meta->methodOffset(), 6);

    const QList<QByteArray> signatures = {"make()", "set_row_cnt(int)", "connect_timer()",
                                          "send_hello()", "read_sk()", "open_url()"};
    for (int i = 0; i < signatures.size(); ++i) {
        // Own methods are numbered from the offset in the order in which the class declares them,
        // so swapping two slots fails as well.
        const QMetaMethod method = meta->method(meta->methodOffset() + i);
        QCOMPARE(method.methodSignature(), signatures.at(i));
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Public);
        QCOMPARE(method.returnType(), int(QMetaType::Void));
    }
    // Offset plus 1 is set_row_cnt(int), the second signature in the list.
    QCOMPARE(meta->method(meta->methodOffset() + 1).parameterNames(), QList<QByteArray>{"num"});
    // The total includes inherited entries and the offset counts only those, so equality means the
    // class adds none.
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());
    QCOMPARE(meta->enumeratorCount(), meta->enumeratorOffset());
    QCOMPARE(meta->classInfoCount(), 0);
    QCOMPARE(meta->constructorCount(), 0);
    // qobject_cast goes by the meta-object, so this succeeds only if the window carries the one of
    // MainWindow.
    QCOMPARE(qobject_cast<MainWindow *>(static_cast<QObject *>(window)), window);
}

// Two tables are nested: the form's "tableID" stays without rows and columns and merely hosts,
// through a horizontal layout, the nameless table that holds the devices.
void tst_MainWindow::deviceTable()
{
    auto *tableID = window->findChild<QTableWidget *>(QStringLiteral("tableID"));
    QCOMPARE(tableID->rowCount(), 0);
    QCOMPARE(tableID->columnCount(), 0);
    QVERIFY(qobject_cast<QHBoxLayout *>(tableID->layout()));

    QTableWidget *table = devices();
    QVERIFY(table);
    // With no name on the inner table, a search for "tableID" finds the outer one alone.
    QVERIFY(table->objectName().isEmpty());
    QCOMPARE(tableID->layout()->indexOf(table), 0);
    QCOMPARE(table->rowCount(), 16);
    QCOMPARE(table->columnCount(), 5);

    const QStringList headers = {"Device", "IP", "MAC", "Device description", "Device Location"};
    const QList<int> widths = {130, 100, 140, 160, 160};
    for (int column = 0; column < 5; ++column) {
        QTableWidgetItem *header = table->horizontalHeaderItem(column);
        QVERIFY(header);
        QCOMPARE(header->text(), headers.at(column));
        QCOMPARE(header->type(), int(QTableWidgetItem::Type));
        // The address columns widen where the font needs it (addressesFit).
        if (column == 1 || column == 2)
            QVERIFY(table->columnWidth(column) >= widths.at(column));
        else
            QCOMPARE(table->columnWidth(column), widths.at(column));
    }
}

void tst_MainWindow::addressesFit_data()
{
    QTest::addColumn<int>("pointSize");
    QTest::newRow("6 pt: the set widths suffice") << 6;
    // 0 stands for leaving the application's font size as it is.
    QTest::newRow("default") << 0;
    QTest::newRow("11 pt") << 11;
    QTest::newRow("16 pt") << 16;
}

void tst_MainWindow::addressesFit()
{
    QFETCH(int, pointSize);
    const QFont original = QApplication::font();
    QFont font = original;
    if (pointSize > 0)
        font.setPointSize(pointSize);
    QApplication::setFont(font);
    // A failing check returns from the function early, so the font is restored by a scope guard;
    // otherwise later tests would measure with this row's font. Being declared before the window
    // below, the guard runs after that window is destroyed.
    const auto restore = qScopeGuard([&] { QApplication::setFont(original); });
    // Built after the font change, since the fixture's window was constructed with the former
    // font.
    MainWindow fresh(nullptr);

    QTableWidget *table = Probe::deviceTable(&fresh);
    const QFontMetrics metrics(table->font());
    // Item views keep the style's focus frame margin plus one pixel free on either side of the
    // text: a metric of 2 gives 2 * (2 + 1) = 6 px.
    const int margins = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
    // Several samples per column, because in a proportional font it depends on the font which
    // digits or letters are widest.
    const struct {
        int column;
        int setWidth;
        QStringList widest;
    } columns[] = {
        {1, 100, {"255.255.255.255", "192.168.100.254", "188.188.188.188", "200.200.200.200"}},
        {2, 140, {"DD:DD:DD:DD:DD:DD", "FF:FF:FF:FF:FF:FF", "00:1A:2B:3C:4D:5E", "88:88:88:88:88:88"}},
    };
    for (const auto &c : columns) {
        int needed = 0;
        for (const QString &text : c.widest)
            needed = qMax(needed, metrics.horizontalAdvance(text) + margins);
        const int width = table->columnWidth(c.column);
        // The column must hold its widest sample, and must keep its set width where that suffices.
        // For the IP column, a need of 90 px demands exactly 100, while a need of 120 px demands
        // at least 120.
        QVERIFY2(width >= needed, qPrintable(QStringLiteral("column %1 is %2 px, needs %3").arg(c.column).arg(width).arg(needed)));
        if (needed <= c.setWidth)
            QCOMPARE(width, c.setWidth);
    }
    // Wider columns must not push the window beyond its fixed width.
    QCOMPARE(fresh.width(), 800);
}

void tst_MainWindow::blankCells()
{
    QTableWidget *table = devices();
    for (int row = 0; row < 16; ++row) {
        for (int column = 0; column < 5; ++column) {
            QTableWidgetItem *cell = table->item(row, column);
            // item() returns null where no item was set, so a blank cell here is an existing item
            // without text.
            QVERIFY2(cell, qPrintable(QStringLiteral("no cell at %1,%2").arg(row).arg(column)));
            QCOMPARE(cell->type(), int(QTableWidgetItem::Type));
            QCOMPARE(cell->flags(), Qt::NoItemFlags);
            // A cell without flags counts as disabled and would be drawn in the palette's disabled
            // colour; an explicit foreground overrides that.
            QCOMPARE(cell->data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
            // An invalid value means no text was set at all, which differs from an empty string.
            QVERIFY(!cell->data(Qt::DisplayRole).isValid());
        }
    }
}

void tst_MainWindow::cellsCannotBeSelected()
{
    // The cell's rectangle and the mouse events need a table that has been laid out on screen.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTableWidget *table = devices();
    const QRect cell = table->visualItemRect(table->item(1, 1));
    // Item views take mouse input on their viewport, and visualItemRect() is in viewport
    // coordinates, so the point fits without conversion.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    // A double click is what normally opens an editor, so it tests more than selection.
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QVERIFY(table->selectedItems().isEmpty());
    QVERIFY(!table->viewport()->findChild<QLineEdit *>()); // no editor open
}

void tst_MainWindow::setRowCnt_data()
{
    QTest::addColumn<int>("num");
    QTest::newRow("grow to 20") << 20;
    QTest::newRow("shrink to 3") << 3;
    QTest::newRow("zero") << 0;
}

void tst_MainWindow::setRowCnt()
{
    QFETCH(int, num);
    QTableWidget *table = devices();
    // Called by name through the meta-object; the result is false if no slot matches the name and
    // argument type.
    QVERIFY(QMetaObject::invokeMethod(window, "set_row_cnt", Q_ARG(int, num)));
    QCOMPARE(table->rowCount(), num);
    // With 20 rows, 0 to 15 keep their cells and 16 to 19 have none; with 3 rows the kept ones
    // still have theirs; with 0 the loop does not run.
    for (int row = 0; row < num; ++row)
        QCOMPARE(table->item(row, 0) != nullptr, row < 16); // added rows have no cells
}

void tst_MainWindow::openUrl()
{
    // Has to come before the call. It also makes the message mandatory: the test fails if
    // "open_url" is not logged.
    QTest::ignoreMessage(QtDebugMsg, "open_url");
    QVERIFY(QMetaObject::invokeMethod(window, "open_url"));
    QCOMPARE(devices()->rowCount(), 16);
}

void tst_MainWindow::initialState()
{
    QProgressBar *progress = Probe::progress(window);
    QCOMPARE(progress->minimum(), 0);
    QCOMPARE(progress->maximum(), 100);
    QCOMPARE(progress->value(), 0);
    QVERIFY(Probe::button(window)->isEnabled());

    QUdpSocket *socket = Probe::socket(window);
    QVERIFY(socket);
    QCOMPARE(socket->parent(), window);
    // The socket is bound by the constructor, before any scan, so this fails where the port could
    // not be had.
    QCOMPARE(socket->state(), QAbstractSocket::BoundState);
    QCOMPARE(socket->localPort(), quint16(6123));
}

void tst_MainWindow::noDisplay_data()
{
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM
    QTest::addColumn<QStringList>("arguments");
    // An empty platform leaves QT_QPA_PLATFORM unset for the child. The other two rows request
    // xcb, once through the environment and once on the command line.
    QTest::newRow("nothing chosen") << QString() << QStringList();
    QTest::newRow("X11 chosen") << QStringLiteral("xcb") << QStringList();
    QTest::newRow("X11 chosen by -platform") << QString() << QStringList({"-platform", "xcb"});
}

void tst_MainWindow::noDisplay()
{
    // On a jump host over SSH: the program says so in words and ends,
    // rather than Qt aborting with a hint to reinstall it.
    QFETCH(QString, platform);
    QFETCH(QStringList, arguments);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The test run may itself have set this variable, and the child would inherit it and perhaps
    // start without needing a display.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ZELVO_SEARCHER_PATH), arguments);
    // Returns false on a timeout and also when the program could not be started. Should it still
    // be running, the QProcess destructor kills it.
    QVERIFY(program.waitForFinished(10000));
    // Checked before the exit code, which means something only after a normal exit; an abort
    // inside Qt would show up here as a crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    // The whole output is compared, so an additional warning from Qt also fails the test.
    QCOMPARE(program.readAllStandardError(),
             QByteArray("zelvo-searcher needs a graphical display; DISPLAY and WAYLAND_DISPLAY are not set. "
                        "zelvo-scan searches from a terminal.\n"));
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
