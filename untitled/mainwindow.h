#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "discovery.h"

#include <QMainWindow>
#include <QTimer>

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
    void bind_socket();
    void blank_grid();
    void report(const QString &message);

    MainWindowForm *ui;
    QTimer timer;
    QTableWidget *table;
    qint32 row_cnt;
    qint32 port;
    QUdpSocket *socket;
    DeviceReply reply;
};

#endif // MAINWINDOW_H
