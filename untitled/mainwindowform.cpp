/*
 * Builds the window's widgets in one call, which MainWindow's constructor makes before it uses any
 * pointer of the form. The central widget stacks the button's row, the progress bar and the table
 * frame from top to bottom, and the status bar sits below them. The constructor then adds what
 * depends on a search: the device table, the progress range and the signal connections.
 */
#include "mainwindowform.h"

#include "mainwindow.h"
#include "statusmessagewrap.h"

#include <QAction>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QString translated(const char *text)
{
    // Translations are looked up under this context; where there is none, the text comes back
    // unchanged.
    return QCoreApplication::translate("MainWindow", text, nullptr);
}

} // namespace

void MainWindowForm::setupForm(MainWindow *window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(800, 650);

    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(window->sizePolicy().hasHeightForWidth());
    window->setSizePolicy(policy);
    // Minimum and maximum share one width, so only the height can change, from 500 to 650; the
    // window opens at its tallest.
    window->setMinimumSize(QSize(800, 500));
    window->setMaximumSize(QSize(800, 650));

    // Looked up in the current directory; a missing file just leaves the
    // window without an icon of its own.
    QIcon icon;
    icon.addFile(QStringLiteral("Korvane ico.ico"), QSize(), QIcon::Normal, QIcon::Off);
    window->setWindowIcon(icon);
    window->setToolButtonStyle(Qt::ToolButtonIconOnly);

    action = new QAction(window);
    action->setObjectName(QStringLiteral("action"));
    exitID = new QAction(window);
    exitID->setObjectName(QStringLiteral("exitID"));
    versionID = new QAction(window);
    versionID->setObjectName(QStringLiteral("versionID"));
    helpID = new QAction(window);
    helpID->setObjectName(QStringLiteral("helpID"));

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    gridLayout = new QGridLayout(centralWidget);
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(11, 11, 11, 11);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    // Made without a parent, like the button's row below: addLayout gives each to the layout that
    // takes it in.
    verticalLayout = new QVBoxLayout();
    verticalLayout->setSpacing(6);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setSpacing(6);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));

    MakeID = new QPushButton(centralWidget);
    MakeID->setObjectName(QStringLiteral("MakeID"));
    MakeID->setMaximumSize(QSize(100, 16777215));
    MakeID->setContextMenuPolicy(Qt::DefaultContextMenu);
    MakeID->setAutoRepeatDelay(300);
    MakeID->setAutoDefault(false);
    MakeID->setDefault(false);
    MakeID->setFlat(false);
    horizontalLayout->addWidget(MakeID);

    // Takes the width the button leaves, which keeps the button at the left. It is no QObject; the
    // layout deletes it.
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);
    verticalLayout->addLayout(horizontalLayout);

    ProgressID = new QProgressBar(centralWidget);
    ProgressID->setObjectName(QStringLiteral("ProgressID"));
    ProgressID->setValue(24);
    verticalLayout->addWidget(ProgressID);

    // Stays empty: MainWindow lays the device table, a QTableWidget of its
    // own, inside it.
    tableID = new QTableWidget(centralWidget);
    tableID->setObjectName(QStringLiteral("tableID"));
    verticalLayout->addWidget(tableID);

    gridLayout->addLayout(verticalLayout, 0, 0, 1, 1);
    window->setCentralWidget(centralWidget);

    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    window->setStatusBar(statusBar);
    // MainWindow's constructor finds it again among the status bar's children, to keep the table's
    // rows in view.
    new StatusMessageWrap(statusBar); // a long failure's text stays whole

    window->setWindowTitle(translated("Zelvo Searcher 1.2"));
    action->setText(translated("Открыть"));
    exitID->setText(translated("Выход"));
    versionID->setText(translated("Версия"));
    helpID->setText(translated("Справка"));
    MakeID->setText(translated("Search Zelvo"));

    // Looks for slots named like on_MakeID_clicked, so the object names must be set by now.
    // MainWindow declares none and connects the button itself.
    QMetaObject::connectSlotsByName(window);
}
