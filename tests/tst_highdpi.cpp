#include "mainwindow.h"
#include "startup.h"
#include "windowprobe.h"

#include <QtTest>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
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

private:
    qreal scale = 1;
    MainWindow *window = nullptr;
};

void tst_HighDpi::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "run through tests/with-display.sh");
    const int dpi = qEnvironmentVariableIntValue("ZELVO_TEST_DPI");
    QVERIFY2(dpi >= 96, "run through tests/with-display.sh --dpi N");
    scale = qreal(dpi) / 96;
}

void tst_HighDpi::init()
{
    window = new MainWindow(nullptr);
    window->show();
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
    QCOMPARE(shot.size(), QSize(qRound(800 * scale), qRound(650 * scale)));
    QCOMPARE(Probe::button(window)->maximumWidth(), 100);
}

void tst_HighDpi::buttonTextFits()
{
    QPushButton *button = Probe::button(window);
    QStyleOptionButton option;
    option.initFrom(button);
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
        QVERIFY2(needed < table->columnWidth(column),
                 qPrintable(QStringLiteral("\"%1\" needs %2 px, its column has %3").arg(text).arg(needed).arg(table->columnWidth(column))));
    }
}

void tst_HighDpi::sixteenRowsShow()
{
    QTableWidget *table = Probe::deviceTable(window);
    QCOMPARE(table->rowCount(), 16);
    QVERIFY(!table->verticalScrollBar()->isVisible());
    QVERIFY(!table->horizontalScrollBar()->isVisible());
    QVERIFY2(table->rowViewportPosition(15) + table->rowHeight(15) <= table->viewport()->height(),
             qPrintable(QStringLiteral("the last row ends at %1 px, the table shows %2")
                            .arg(table->rowViewportPosition(15) + table->rowHeight(15))
                            .arg(table->viewport()->height())));
}

int main(int argc, char *argv[])
{
    prepareStartup(); // as the program's main() does
    QApplication application(argc, argv);
    tst_HighDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdpi.moc"
