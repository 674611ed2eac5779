#include "mainwindow.h"

#include "mainwindowform.h"

#include <QColor>
#include <QDebug>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QUdpSocket>

// Ticks of the running scan: 1 to 10 while it runs, 0 between scans.
static qint32 tick_cnt = 0;

namespace {

constexpr int InitialRows = 16;
constexpr int TickInterval = 100;
constexpr int LastTick = 10;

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
    qDebug() << "timer stop";
    // Closing the socket is what ends the scan: later answers are not read.
    socket->abort();
    tick_cnt = 0;
    ui->MakeID->setDisabled(false);
}

void MainWindow::send_hello()
{
    const QByteArray request = Discovery::request();
    const qint64 sent = socket->writeDatagram(request.constData(), request.size(),
                                              QHostAddress(QHostAddress::Broadcast), quint16(port));
    if (sent != request.size())
        report(tr("Cannot send the discovery request: %1").arg(socket->errorString()));
    qDebug() << "send_hello 1";
}

void MainWindow::read_sk()
{
    // Read unconditionally: a datagram left unread would stop the notifications.
    QByteArray datagram;
    datagram.resize(int(qBound<qint64>(0, socket->pendingDatagramSize(), 65535)));
    const qint64 received = socket->readDatagram(datagram.data(), datagram.size());
    if (Discovery::decode(datagram.constData(), received, reply) != Discovery::Datagram::Reply)
        return;

    qDebug() << "incoming message ";
    if (row_cnt + 1 > InitialRows)
        table->setRowCount(row_cnt + 1);
    for (int column = 0; column < Discovery::ColumnCount; ++column) {
        const QByteArray text = Discovery::cellText(reply, column);
        table->setItem(row_cnt, column, newCell(text.isNull() ? QVariant() : QVariant(tr(text.constData()))));
    }
    ++row_cnt;
}

void MainWindow::open_url()
{
    qDebug() << "open_url";
}

void MainWindow::bind_socket()
{
    if (!socket->bind(port, QAbstractSocket::ShareAddress))
        report(tr("Cannot listen on UDP port %1: %2").arg(port).arg(socket->errorString()));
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
