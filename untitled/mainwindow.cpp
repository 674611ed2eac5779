#include "mainwindow.h"

#include "mainwindowform.h"

#include <QColor>
#include <QDebug>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QTableWidget>
#include <QUdpSocket>
#include <QVector>

// Ticks of the running scan: 1 to 10 while it runs, 0 between scans.
static qint32 tick_cnt = 0;

namespace {

constexpr int InitialRows = 16;
constexpr int TickInterval = 100;
constexpr int LastTick = 10;
// Bounds on one turn of reply intake (read_sk): time spent reading, replies
// waiting to be listed, and time spent making rows.
constexpr int ReadBudgetMs = 4;
constexpr int IntakeLimit = 32768;
constexpr int ListBudgetMs = 2;
// What the last tick may spend listing a backlog that a flood left.
constexpr int FinalListBudgetMs = 30;
constexpr int RowsPerResize = 256;
constexpr int MaxDatagramSize = 65536;
// Room for a burst of thousands of replies; the kernel caps it at
// net.core.rmem_max.
constexpr int ReceiveBufferSize = 4 * 1024 * 1024;

struct Column
{
    const char *header;
    int width;
};

const Column Columns[Discovery::ColumnCount] = {
    {QT_TRANSLATE_NOOP("MainWindow", "Device"), 130},
    {QT_TRANSLATE_NOOP("MainWindow", "IP"), 100},
    {QT_TRANSLATE_NOOP("MainWindow", "MAC"), 140},
    {QT_TRANSLATE_NOOP("MainWindow", "Device description"), 160},
    {QT_TRANSLATE_NOOP("MainWindow", "Device Location"), 160},
};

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
    , datagram(MaxDatagramSize, Qt::Uninitialized)
{
    ui->setupForm(this);
    socket = new QUdpSocket(this);
    table = new QTableWidget(InitialRows, Discovery::ColumnCount, nullptr);
    port = DiscoveryPort;
    bind_socket();

    auto *tableLayout = new QHBoxLayout();
    tableLayout->addWidget(table);
    ui->tableID->setLayout(tableLayout);

    setWindowTitle(QStringLiteral("Korvane Zelvo Seacher v1.2"));

    for (int column = 0; column < Discovery::ColumnCount; ++column) {
        auto *header = new QTableWidgetItem(QTableWidgetItem::Type);
        header->setText(tr(Columns[column].header));
        table->setHorizontalHeaderItem(column, header);
        table->setColumnWidth(column, Columns[column].width);
    }
    blank_grid();

    ui->ProgressID->setMinimum(0);
    ui->ProgressID->setMaximum(100);
    ui->ProgressID->setValue(0);

    connect(ui->MakeID, SIGNAL(clicked()), this, SLOT(make()));
    connect(&timer, SIGNAL(timeout()), this, SLOT(connect_timer()));
    connect(socket, SIGNAL(readyRead()), this, SLOT(read_sk()));

    row_cnt = 0;
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::make()
{
    ui->statusBar->clearMessage();
    table->setRowCount(InitialRows);
    blank_grid();
    row_cnt = 0;
    discard_intake(); // read before this scan: blanked with the rest
    ui->MakeID->setDisabled(true);
    port = DiscoveryPort;
    // Still bound from start-up on the first scan; binding again would only fail.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        bind_socket();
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
    // Whatever a burst brought in is listed long before this; only a flood
    // can leave more than the budget allows, and that surplus goes the way of
    // the datagrams still unread on the socket.
    list_intake(FinalListBudgetMs);
    discard_intake();
    qDebug() << "timer stop";
    // Closing the socket is what ends the scan: later answers are not read.
    socket->abort();
    tick_cnt = 0;
    ui->MakeID->setDisabled(false);
}

void MainWindow::send_hello()
{
    // A limited broadcast leaves only through the interface that the routing
    // table picks, so switches on any other attached segment would never
    // hear it: send one copy out of each IPv4 broadcast interface instead,
    // or, where there is none, one through the routing table.
    const QByteArray request = Discovery::request();
    QVector<QNetworkDatagram> copies;
    QStringList names; // of the interfaces, in the order of the copies
    for (const BroadcastInterface &interface : broadcast_interfaces()) {
        QNetworkDatagram copy(request, QHostAddress(QHostAddress::Broadcast), quint16(port));
        copy.setInterfaceIndex(uint(interface.index));
        // The socket serves IPv6 too; the kernel takes the interface from
        // the packet information only together with an IPv4 source.
        copy.setSender(interface.address);
        copies << copy;
        names << interface.name;
    }
    if (copies.isEmpty()) {
        copies << QNetworkDatagram(request, QHostAddress(QHostAddress::Broadcast), quint16(port));
        names << QString();
    }

    QStringList failures;
    for (int i = 0; i < copies.size(); ++i) {
        if (socket->writeDatagram(copies.at(i)) == request.size())
            continue;
        failures << (names.at(i).isEmpty() ? socket->errorString()
                                           : QStringLiteral("%1 (%2)").arg(names.at(i), socket->errorString()));
    }
    if (failures.size() == copies.size())
        report(tr("Cannot send the discovery request: %1").arg(failures.join(QStringLiteral(", "))));
    else if (!failures.isEmpty())
        report(tr("Cannot send the discovery request through %1").arg(failures.join(QStringLiteral(", "))));
    qDebug() << "send_hello 1";
}

QVector<MainWindow::BroadcastInterface> MainWindow::broadcast_interfaces()
{
    QVector<BroadcastInterface> found;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || !(flags & QNetworkInterface::CanBroadcast) || (flags & QNetworkInterface::IsLoopBack)
            || (flags & QNetworkInterface::IsPointToPoint))
            continue;
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                found.append({interface.index(), interface.humanReadableName(), entry.ip()});
                break;
            }
        }
    }
    return found;
}

void MainWindow::read_sk()
{
    // A burst from thousands of switches arrives faster than rows can be
    // made and painted, and whatever the kernel's buffer cannot hold is lost.
    // So while datagrams are pending, only take them off the socket, cheaply;
    // their rows are made once the socket is drained (list_intake). Reading
    // is bounded in time, so that a host flooding the port cannot keep the
    // scan's timer waiting, and in count, so that a flood cannot fill memory
    // with replies waiting to be listed.
    QElapsedTimer budget;
    budget.start();
    bool drained = false;
    for (int n = 0;; ++n) {
        // The first read is unconditional: a datagram left unread would stop
        // the notifications.
        if (n > 0) {
            if (intake.size() >= IntakeLimit || budget.hasExpired(ReadBudgetMs))
                break;
            if (!socket->hasPendingDatagrams()) {
                drained = true;
                break;
            }
        }
        // A datagram is read whole; UDP carries at most 64 KiB.
        const qint64 received = socket->readDatagram(datagram.data(), datagram.size());
        if (received < 0) {
            drained = true;
            break;
        }
        if (Discovery::decode(datagram.constData(), received, reply) == Discovery::Datagram::Reply) {
            qDebug() << "incoming message ";
            intake.append(reply);
        }
    }
    if (drained || intake.size() >= IntakeLimit)
        list_intake(ListBudgetMs);
}

void MainWindow::open_url()
{
    qDebug() << "open_url";
}

void MainWindow::list_intake(int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    while (intakeHead < intake.size()) {
        // Grow the table by a batch at a time: row by row costs far more.
        const int count = qMin(RowsPerResize, intake.size() - intakeHead);
        if (row_cnt + count > InitialRows)
            table->setRowCount(row_cnt + count);
        for (int i = 0; i < count; ++i) {
            const DeviceReply &device = intake.at(intakeHead++);
            for (int column = 0; column < Discovery::ColumnCount; ++column) {
                const QByteArray text = Discovery::cellText(device, column);
                table->setItem(row_cnt, column, newCell(text.isNull() ? QVariant() : QVariant(tr(text.constData()))));
            }
            ++row_cnt;
        }
        if (clock.hasExpired(budgetMs))
            break;
    }
    if (intakeHead < intake.size()) {
        // Painting between batches would slow the intake down: the table
        // is painted once the backlog is listed.
        table->setUpdatesEnabled(false);
        if (!intakePosted) {
            intakePosted = true;
            QMetaObject::invokeMethod(this, [this] {
                intakePosted = false;
                // Datagrams waiting on the socket go first; read_sk lists
                // the backlog once it has drained the socket.
                if (socket->state() == QAbstractSocket::BoundState && socket->hasPendingDatagrams())
                    return;
                list_intake(ListBudgetMs);
            }, Qt::QueuedConnection);
        }
        return;
    }
    discard_intake();
}

void MainWindow::discard_intake()
{
    intake.clear();
    intakeHead = 0;
    if (!table->updatesEnabled())
        table->setUpdatesEnabled(true);
}

void MainWindow::bind_socket()
{
    if (!socket->bind(port, QAbstractSocket::ShareAddress)) {
        report(tr("Cannot listen on UDP port %1: %2").arg(port).arg(socket->errorString()));
        return;
    }
    // Socket options go with the socket at abort(); set them on every bind.
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveBufferSize);
}

void MainWindow::blank_grid()
{
    for (int row = 0; row < InitialRows; ++row)
        for (int column = 0; column < Discovery::ColumnCount; ++column)
            table->setItem(row, column, newCell());
}

void MainWindow::report(const QString &message)
{
    // A scan may hit more than one failure; keep all of them in view.
    const QString shown = ui->statusBar->currentMessage();
    ui->statusBar->showMessage(shown.isEmpty() ? message : shown + QStringLiteral("; ") + message);
}
