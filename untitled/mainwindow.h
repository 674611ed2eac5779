#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "discovery.h"
#include "portlisteners.h"
#include "scanlock.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <memory>

class QTableWidget;
class QUdpSocket;
class ReplyReceiver;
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
    void bind_socket(int busyMs = 0);
    bool take_scan_lock();
    void lock_tick();
    void blank_grid();
    void size_address_columns();
    void report(const QString &message);
    void report_limit();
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
    // Reads `socket` on a thread of its own while it is bound; read_sk lists
    // what it queued.
    std::unique_ptr<ReplyReceiver> receiver;
    bool limitReported = false;
    bool refocusButton = false; // the button had the focus when the scan began
    bool countPending = false;  // the scan has ended; its count is not yet told
    // One search at a time among our programs on this host: a search holds
    // the lock, and a window waits for it before it binds (see scanlock.h).
    ScanLock scanLock;
    QTimer lockTimer;
    QElapsedTimer lockWait;
    bool waitingToScan = false;
    QVector<PortListeners::Listener> listenersAtBind;
    // With one usable CPU, read_sk lists nothing while answers pour in
    // during a scan (see read_sk).
    bool oneCpu = false;
};

#endif // MAINWINDOW_H
