#ifndef MAINWINDOWFORM_H
#define MAINWINDOWFORM_H

class MainWindow;
class QAction;
class QGridLayout;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QSpacerItem;
class QStatusBar;
class QTableWidget;
class QVBoxLayout;
class QWidget;

// The window's widget tree. The pointers are not owning: every object
// belongs to the window's parent/child tree.
struct MainWindowForm
{
    QAction *action;
    QAction *exitID;
    QAction *versionID;
    QAction *helpID;
    QWidget *centralWidget;
    QGridLayout *gridLayout;
    QVBoxLayout *verticalLayout;
    QHBoxLayout *horizontalLayout;
    QPushButton *MakeID;
    QSpacerItem *horizontalSpacer;
    QProgressBar *ProgressID;
    QTableWidget *tableID;
    QStatusBar *statusBar;

    void setupForm(MainWindow *window);
};

#endif // MAINWINDOWFORM_H
