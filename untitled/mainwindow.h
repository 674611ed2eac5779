#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "discovery.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMainWindow>
#include <QTimer>
#include <QVector>

class QTableWidget;
class QUdpSocket;
struct MainWindowForm;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

public slots:
    void make();
    void set_row_cnt(int num);
    void connect_timer();
    void send_hello();
    void read_sk();
    void open_url();

private:
    struct BroadcastInterface
    {
        int index;
        QString name;
        QHostAddress address; // its first IPv4 address, the request's source
    };
    static QVector<BroadcastInterface> broadcast_interfaces();

    void bind_socket();
    void blank_grid();
    void list_intake(int budgetMs);
    void discard_intake();
    void report(const QString &message);

    MainWindowForm *ui;
    QTimer timer;
    QTableWidget *table;
    qint32 row_cnt;
    qint32 port;
    QUdpSocket *socket;
    DeviceReply reply;
    QByteArray datagram;         // receive buffer, kept between reads
    QVector<DeviceReply> intake; // replies read but not yet listed, from intakeHead on
    int intakeHead = 0;
    bool intakePosted = false;
};

#endif // MAINWINDOW_H
