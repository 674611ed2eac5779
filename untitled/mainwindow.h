#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "discovery.h"

#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <memory>

class QTableWidget;
class QUdpSocket;
class Search;
struct MainWindowForm;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

public slots:
    void make();                 // a click: blank the table, listen afresh, start the ticks, ask
    void set_row_cnt(int num);   // sets the device table's row count; nothing calls it
    void connect_timer();        // one tick of the progress bar; the last one ends the scan
    void send_hello();           // broadcasts the request through every broadcast interface
    void read_sk();              // lists the replies that came in, in arrival order
    void open_url();             // logs "open_url"; nothing calls it

private:
    bool take_scan_lock();
    void lock_tick();
    void blank_grid();
    void size_address_columns();
    void report(const QString &message);
    void announce_count();
    void tell(const QString &news);

    MainWindowForm *ui;
    QTimer timer;
    QTimer intakeTimer; // runs read_sk while a scan runs
    // The device table: a QTableWidget of its own, laid inside the form's
    // tableID, which only holds it.
    QTableWidget *table;
    qint32 row_cnt;
    qint32 port;
    QUdpSocket *socket;
    DeviceReply reply;
    // The search, on `socket`: its lock, its bind, its reading thread while
    // the socket is bound (read_sk lists what it queued), its request and
    // its end.
    std::unique_ptr<Search> search;
    bool refocusButton = false; // the button had the focus when the scan began
    bool countPending = false;  // the scan has ended; its count is not yet told
    QStringList untold;         // failures that came with the scan's end, told with its count
    // One search at a time among our programs on this host: a window waits
    // for another one's search before it binds (see scanlock.h).
    QTimer lockTimer;
    bool waitingToScan = false;
};

#endif // MAINWINDOW_H
