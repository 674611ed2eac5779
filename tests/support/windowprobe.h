#ifndef WINDOWPROBE_H
#define WINDOWPROBE_H

#include "mainwindow.h"

#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QTest>
#include <QUdpSocket>

// What tests and benchmarks look at in the window, found the way a user's
// eye would: by the names the form gives its widgets.
namespace Probe {

inline QString title()
{
    return QStringLiteral("Korvane Zelvo Seacher v1.2");
}

inline QPushButton *button(const MainWindow *window)
{
    return window->findChild<QPushButton *>(QStringLiteral("MakeID"));
}

inline QProgressBar *progress(const MainWindow *window)
{
    return window->findChild<QProgressBar *>(QStringLiteral("ProgressID"));
}

inline QUdpSocket *socket(const MainWindow *window)
{
    return window->findChild<QUdpSocket *>();
}

// The device table is a second QTableWidget that lives inside the form's
// "tableID" widget (which stays empty): its only direct table child.
inline QTableWidget *deviceTable(const MainWindow *window)
{
    auto *frame = window->findChild<QTableWidget *>(QStringLiteral("tableID"));
    return frame ? frame->findChild<QTableWidget *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// A row's five cell texts; "<no cell>" where a cell is missing.
inline QStringList rowTexts(const MainWindow *window, int row)
{
    QTableWidget *table = deviceTable(window);
    QStringList texts;
    for (int column = 0; column < 5; ++column) {
        QTableWidgetItem *cell = table->item(row, column);
        texts << (cell ? cell->text() : QStringLiteral("<no cell>"));
    }
    return texts;
}

// A row as the window leaves it before any answer: cells without data
// that cannot be selected or edited.
inline bool rowIsBlank(const MainWindow *window, int row)
{
    QTableWidget *table = deviceTable(window);
    for (int column = 0; column < 5; ++column) {
        QTableWidgetItem *cell = table->item(row, column);
        if (!cell || cell->data(Qt::DisplayRole).isValid() || cell->flags() != Qt::NoItemFlags)
            return false;
    }
    return true;
}

// The rows with any text, each as its five cell texts.
inline QList<QStringList> filledRows(const MainWindow *window)
{
    QTableWidget *table = deviceTable(window);
    QList<QStringList> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QStringList texts = rowTexts(window, row);
        bool filled = false;
        for (int column = 0; column < 5; ++column) {
            QTableWidgetItem *cell = table->item(row, column);
            filled = filled || (cell && !cell->text().isEmpty());
        }
        if (filled)
            rows << texts;
    }
    return rows;
}

// Clicks the scan button and waits for the scan's end.
inline bool scan(MainWindow *window)
{
    QPushButton *searchButton = button(window);
    QTest::mouseClick(searchButton, Qt::LeftButton);
    return !searchButton->isEnabled() && QTest::qWaitFor([searchButton] { return searchButton->isEnabled(); }, 5000);
}

} // namespace Probe

#endif // WINDOWPROBE_H
