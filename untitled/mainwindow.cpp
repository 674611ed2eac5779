#include "mainwindow.h"

#include "accessibility.h"
#include "broadcast.h"
#include "cellcursor.h"
#include "firewall.h"
#include "mainwindowform.h"
#include "messages.h"
#include "plaintext.h"
#include "search.h"
#include "statusmessagewrap.h"

#include <QColor>
#include <QDebug>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStringList>
#include <QStyle>
#include <QTableWidget>
#include <QUdpSocket>

// Ticks of the running scan: 1 to 10 while it runs, 0 between scans.
static qint32 tick_cnt = 0;

namespace {

constexpr int InitialRows = 16;
constexpr int TickInterval = 100;
constexpr int LastTick = 10;
// One turn of read_sk lists replies for about this long, then lets ticks
// and painting in; the receiver's thread goes on reading meanwhile.
constexpr int ListBudgetMs = 4;
constexpr int RowsPerBatch = 128;

// Device, IP, MAC, description, location (the headers: Discovery::columnHeader).
const int ColumnWidths[Discovery::ColumnCount] = {130, 100, 140, 160, 160};

// Every cell is disabled (nothing to select or edit) and drawn black so
// that its text stays readable although the cell is disabled.
QTableWidgetItem *newCell(const QVariant &text = QVariant())
{
    auto *item = new QTableWidgetItem(QTableWidgetItem::Type);
    if (text.isValid())
        item->setData(Qt::DisplayRole, text);
    item->setFlags(Qt::NoItemFlags);
    item->setData(Qt::ForegroundRole, QColor(Qt::black));
    return item;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new MainWindowForm)
{
    Accessibility::install();
    ui->setupForm(this);
    socket = new QUdpSocket(this);
    table = new QTableWidget(InitialRows, Discovery::ColumnCount, nullptr);
    port = DiscoveryPort;
    // The search works on `socket`; its reading thread wakes read_sk through
    // the event loop.
    search.reset(new Search(*socket, quint16(port),
                            [this] { QMetaObject::invokeMethod(this, "read_sk", Qt::QueuedConnection); },
                            [this](const QString &message) { report(message); }));
    search->setListenersChecked([this] { announce_count(); });
    connect(&lockTimer, &QTimer::timeout, this, &MainWindow::lock_tick);
    // Bound at once, unless another search runs: the newest socket on the
    // port gets the answers, so this one waits until that search is over.
    if (Search::searchRunsElsewhere())
        lockTimer.start(ScanLock::RetryMs);
    else
        search->listen();

    // The device table is this second QTableWidget, laid inside the form's
    // tableID, which stays an empty table and only frames it.
    auto *tableLayout = new QHBoxLayout();
    tableLayout->addWidget(table);
    ui->tableID->setLayout(tableLayout);
    // To the keyboard and to a screen reader the frame is not there: Tab
    // goes from the button to the device table, and the device table is
    // the frame's one accessible child.
    ui->tableID->setFocusPolicy(Qt::NoFocus);
    Accessibility::showAsPane(ui->tableID);
    // The keys move a current cell through the list, which a screen reader
    // reads out, although no cell can be selected.
    new CellCursor(table);
    // However long a message, the list keeps its 16 rows in view.
    if (auto *wrap = ui->statusBar->findChild<StatusMessageWrap *>())
        wrap->keepRowsInView(table, InitialRows);
    table->setAccessibleName(tr("Switches found"));
    ui->ProgressID->setAccessibleName(tr("Search progress"));
    ui->statusBar->setAccessibleName(tr("Status"));
    if (auto *grip = ui->statusBar->findChild<QSizeGrip *>())
        grip->setAccessibleName(tr("Resize the window"));

    setWindowTitle(QStringLiteral("Korvane Zelvo Seacher v1.2"));

    for (int column = 0; column < Discovery::ColumnCount; ++column) {
        auto *header = new QTableWidgetItem(QTableWidgetItem::Type);
        header->setText(tr(Discovery::columnHeader(column)));
        table->setHorizontalHeaderItem(column, header);
        table->setColumnWidth(column, ColumnWidths[column]);
    }
    size_address_columns();
    blank_grid();

    ui->ProgressID->setMinimum(0);
    ui->ProgressID->setMaximum(100);
    ui->ProgressID->setValue(0);

    connect(ui->MakeID, SIGNAL(clicked()), this, SLOT(make()));
    connect(&timer, SIGNAL(timeout()), this, SLOT(connect_timer()));
    connect(socket, SIGNAL(readyRead()), this, SLOT(read_sk()));
    connect(&intakeTimer, &QTimer::timeout, this, &MainWindow::read_sk);

    row_cnt = 0;
}

MainWindow::~MainWindow()
{
    delete ui;
    // Its thread reads the socket, which goes with the QMainWindow base.
    search.reset();
}

void MainWindow::make()
{
    if (!take_scan_lock())
        return; // lock_tick clicks again
    ui->statusBar->clearMessage();
    table->setRowCount(InitialRows);
    blank_grid();
    row_cnt = 0;
    // No count of the last scan while this one runs (the table, which
    // takes the focus from the button, is read out with it).
    table->setAccessibleDescription(QString());
    ui->MakeID->setAccessibleDescription(QString());
    countPending = false;
    untold.clear();
    // Disabling the button moves the focus on, to the device table (where
    // the click waited for another search, that happened then).
    if (ui->MakeID->isEnabled())
        refocusButton = focusWidget() == ui->MakeID;
    ui->MakeID->setDisabled(true);
    port = DiscoveryPort;
    // Bound afresh, the first scan included: of the sockets that share the
    // port, the newest gets the unicast answers, so this window gets those
    // to its own request even when another one was started after it. What
    // came before the click is no answer to it and goes with the old socket.
    // While the scan runs the receiver wakes nobody, and read_sk runs on
    // its own timer.
    search->begin();
    intakeTimer.start(Search::TakeIntervalMs);
    timer.start(500);
    connect_timer();
    send_hello();
}

void MainWindow::set_row_cnt(int num)
{
    table->setRowCount(num);
}

void MainWindow::connect_timer()
{
    timer.start(TickInterval);
    ui->ProgressID->setValue(tick_cnt * 10);
    ++tick_cnt;
    if (tick_cnt <= LastTick)
        return;

    timer.stop();
    intakeTimer.stop();
    qDebug() << "timer stop";
    // What the receiver has read by now is listed even after the scan
    // ends (read_sk goes on); nothing is read after it: the search closes
    // the socket. What it reports is told with the count, once the queued
    // read_sk has listed the rest.
    countPending = true;
    search->finish();
    QMetaObject::invokeMethod(this, "read_sk", Qt::QueuedConnection);
    tick_cnt = 0;
    ui->MakeID->setDisabled(false);
    // Back where it was, so that Space searches again.
    if (refocusButton)
        ui->MakeID->setFocus(Qt::OtherFocusReason);
}

void MainWindow::send_hello()
{
    search->ask(Discovery::broadcastInterfaces());
    qDebug() << "send_hello 1";
}

void MainWindow::read_sk()
{
    // The one way replies reach the table. It runs
    // - on the intake timer, every 10 ms while a scan runs, since the
    //   receiver, busy then, wakes nobody;
    // - when the receiver's thread queues a reply outside that time (its
    //   notify, also sent from take() for a reply that came in meanwhile);
    // - after itself, when a turn's time ran out with replies still queued;
    // - once after the last tick, for what was read until the receiver stopped;
    // - on readyRead, the original connection, kept; the receiver's thread
    //   takes the datagrams first and this never reads the socket, so the
    //   toolkit sends it once after a bind at most.
    // Each call is queued or timed, never nested, and takes what is there.
    //
    // The receiver's thread has taken the datagrams off the socket; this
    // only lists the replies it queued, in arrival order. A turn is bounded
    // in time, so that the ticks and painting keep their rhythm under a
    // burst or a flood; the rest waits for the next turn.
    //
    // With one usable CPU, listing and painting take that CPU from the
    // receiver's thread, and a stock kernel's buffer overflows within a
    // millisecond or two of a burst. So while a scan runs, a turn lists
    // nothing while they still pour in; the queue is listed once they
    // pause, or when the scan ends.
    if (search->holdOff(timer.isActive()))
        return;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QVector<ReceivedReply> batch = search->take(RowsPerBatch);
        if (batch.isEmpty())
            break;
        // Growing the table by a batch at a time costs far less than row by row.
        if (row_cnt + batch.size() > InitialRows)
            table->setRowCount(row_cnt + batch.size());
        for (const ReceivedReply &received : batch) {
            reply = received.reply;
            qDebug() << "incoming message ";
            for (int column = 0; column < Discovery::ColumnCount; ++column) {
                const QByteArray text = Discovery::cellText(reply, column);
                table->setItem(row_cnt, column, newCell(text.isNull() ? QVariant() : QVariant(tr(text.constData()))));
            }
            ++row_cnt;
        }
        if (clock.hasExpired(ListBudgetMs) && search->hasQueued()) {
            // The rest in a turn of its own, after the ticks and painting
            // waiting meanwhile; any other turn queued by then finds less.
            QMetaObject::invokeMethod(this, "read_sk", Qt::QueuedConnection);
            break;
        }
    }
    announce_count();
}

void MainWindow::open_url()
{
    qDebug() << "open_url";
}

bool MainWindow::take_scan_lock()
{
    lockTimer.stop();
    const Search::Turn turn = search->takeTurn();
    waitingToScan = turn != Search::Turn::Go;
    if (!waitingToScan)
        return true;
    if (turn == Search::Turn::StartedWaiting) {
        refocusButton = focusWidget() == ui->MakeID;
        ui->MakeID->setDisabled(true);
        ui->statusBar->showMessage(Discovery::waitingMessage());
    }
    lockTimer.start(ScanLock::RetryMs);
    return false;
}

void MainWindow::lock_tick()
{
    if (waitingToScan) {
        make();
    } else if (!Search::searchRunsElsewhere()) {
        // The search that held off the first bind is over.
        lockTimer.stop();
        search->listen();
    }
}

void MainWindow::blank_grid()
{
    for (int row = 0; row < InitialRows; ++row)
        for (int column = 0; column < Discovery::ColumnCount; ++column)
            table->setItem(row, column, newCell());
}

void MainWindow::size_address_columns()
{
    // An address cut short ("192.168.10…") is no use: the IP and MAC columns
    // are at least as wide as the widest address in the table's font, with
    // the cell's margins, whatever the font and its size.
    const QFontMetrics metrics(table->font());
    QString octet;
    QString pair;
    for (int value = 0; value < 256; ++value) {
        const QString decimal = QString::number(value);
        const QString hex = QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
        if (metrics.horizontalAdvance(decimal) > metrics.horizontalAdvance(octet))
            octet = decimal;
        if (metrics.horizontalAdvance(hex) > metrics.horizontalAdvance(pair))
            pair = hex;
    }
    // The cell's text margins, the grid line, and a pixel for rounding.
    const int margins = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1) + 2;
    const int ip = metrics.horizontalAdvance(QStringList({octet, octet, octet, octet}).join(QLatin1Char('.'))) + margins;
    const int mac = metrics.horizontalAdvance(QStringList({pair, pair, pair, pair, pair, pair}).join(QLatin1Char(':'))) + margins;
    table->setColumnWidth(1, qMax(table->columnWidth(1), ip));
    table->setColumnWidth(2, qMax(table->columnWidth(2), mac));
}

void MainWindow::report(const QString &message)
{
    // A message carries texts from outside the program (process and
    // interface names, the system's words): their control and
    // bidirectional characters are shown as escapes, as zelvo-scan shows
    // them, so that none can reorder the message's words or break its line.
    const QString safe = PlainText::escaped(message);
    // A scan may hit more than one failure; keep all of them in view.
    const QString shown = ui->statusBar->currentMessage();
    ui->statusBar->showMessage(shown.isEmpty() ? safe : shown + QStringLiteral("; ") + safe);
    // A failure is told where the focus is as it comes (the port taken at
    // start-up, the request not sent); those that come with a search's end
    // are told with its count.
    if (countPending)
        untold << safe;
    else
        tell(safe);
}

void MainWindow::announce_count()
{
    // After the scan's end, once its last replies are listed, the device
    // table's description says how many answered; Qt tells a listening
    // screen reader of each new description, of an unchanged one too.
    // Told with what the other-listener check finds, once it is done.
    if (!countPending || search->hasQueued() || search->checkingListeners())
        return;
    // A search that nobody answered says so on the screen too, unless a
    // failure shown already tells why.
    QString news = Accessibility::answeredText(row_cnt);
    if (row_cnt == 0 && ui->statusBar->currentMessage().isEmpty()) {
        report(Discovery::noAnswerMessage(quint16(port), Firewall::active()));
        news.clear();
    }
    if (!untold.isEmpty())
        news += (news.isEmpty() ? QString() : QStringLiteral(". ")) + untold.join(QStringLiteral("; "));
    untold.clear();
    countPending = false;
    tell(news);
}

void MainWindow::tell(const QString &news)
{
    // Heard where the focus is: a screen reader reads out a new description
    // of the focused widget only, and at a search's end the focus is back
    // on the button, or still on the table. Both carry it.
    table->setAccessibleDescription(news);
    ui->MakeID->setAccessibleDescription(news);
}
