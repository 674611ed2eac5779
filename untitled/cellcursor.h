#ifndef CELLCURSOR_H
#define CELLCURSOR_H

#include <QModelIndex>
#include <QStyledItemDelegate>

class QKeyEvent;
class QTableView;

// A keyboard cursor for a table whose cells can be neither selected nor
// edited. Qt's own cursor skips cells without Qt::ItemIsEnabled, so in such
// a table no cell ever becomes current: the arrow keys do nothing, the view
// never scrolls, and a screen reader hears no cell. This moves the current
// cell itself (arrows, Page Up/Down, Home/End, Ctrl+Home/End, over the rows
// that hold text), scrolls to it, draws it marked while the table has the
// focus, and lets the table tell assistive technology, as Qt does for any
// current cell. Nothing becomes selected.
class CellCursor : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit CellCursor(QTableView *view); // owned by `view`, and its item delegate

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Where `key` takes the cursor from `from`; invalid for a key this leaves alone.
    QModelIndex target(const QKeyEvent *key, const QModelIndex &from) const;
    int lastRowWithText() const;
    void moveTo(const QModelIndex &index);

    QTableView *const view;
};

#endif // CELLCURSOR_H
