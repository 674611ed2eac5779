#include "cellcursor.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>
#include <QTableView>

CellCursor::CellCursor(QTableView *tableView)
    : QStyledItemDelegate(tableView)
    , view(tableView)
{
    view->setItemDelegate(this);
    view->installEventFilter(this);
}

void CellCursor::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    // The view marks the current cell while it has the focus. The style's
    // own mark for a disabled cell is faint or none: this one is plain to
    // see in any style, and as wide on a 2x screen as the rest.
    if (!(option.state & QStyle::State_HasFocus) || index != view->currentIndex())
        return;
    painter->save();
    QPen pen(option.palette.color(QPalette::Active, QPalette::Highlight), 2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRectF(option.rect).adjusted(1, 1, -1, -1));
    painter->restore();
}

bool CellCursor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != view)
        return QStyledItemDelegate::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn) {
        // A table that has the focus has a current cell to show and to read
        // out, as Qt gives one to a table of enabled cells.
        const QModelIndex current = view->currentIndex();
        if (!current.isValid() || current.row() > qMax(0, lastRowWithText()))
            moveTo(view->model()->index(0, current.isValid() ? current.column() : 0));
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const QModelIndex next = target(key, view->currentIndex());
    if (!next.isValid())
        return false; // Tab and the rest, as the table has them
    moveTo(next);
    return true;
}

QModelIndex CellCursor::target(const QKeyEvent *key, const QModelIndex &from) const
{
    const QAbstractItemModel *model = view->model();
    const int lastRow = qMax(0, lastRowWithText());
    const int lastColumn = model->columnCount() - 1;
    if (model->rowCount() == 0 || lastColumn < 0)
        return QModelIndex();
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool control = modifiers == Qt::ControlModifier;
    if (modifiers != Qt::NoModifier && !control)
        return QModelIndex();
    int row = from.isValid() ? qMin(from.row(), lastRow) : 0;
    int column = from.isValid() ? from.column() : 0;
    // Right goes towards the end of the line, which is the left in a
    // right-to-left layout.
    const int right = view->isRightToLeft() ? -1 : 1;
    const int page = [this, row] {
        // One screenful less a row, so that the row left behind stays in view.
        const int height = view->rowHeight(row);
        return height > 0 ? qMax(1, view->viewport()->height() / height - 1) : 1;
    }();
    switch (key->key()) {
    case Qt::Key_Up:
        row -= 1;
        break;
    case Qt::Key_Down:
        row += 1;
        break;
    case Qt::Key_Left:
        column -= right;
        break;
    case Qt::Key_Right:
        column += right;
        break;
    case Qt::Key_PageUp:
        row -= page;
        break;
    case Qt::Key_PageDown:
        row += page;
        break;
    case Qt::Key_Home:
        column = 0;
        if (control)
            row = 0;
        break;
    case Qt::Key_End:
        column = lastColumn;
        if (control)
            row = lastRow;
        break;
    default:
        return QModelIndex();
    }
    if (control && key->key() != Qt::Key_Home && key->key() != Qt::Key_End)
        return QModelIndex();
    return model->index(qBound(0, row, lastRow), qBound(0, column, lastColumn));
}

int CellCursor::lastRowWithText() const
{
    // Scans list their rows from the top, so the rows past the last one
    // with text are the blank ones; a full list ends in text at once.
    const QAbstractItemModel *model = view->model();
    for (int row = model->rowCount() - 1; row >= 0; --row)
        for (int column = 0; column < model->columnCount(); ++column)
            if (!model->index(row, column).data(Qt::DisplayRole).toString().isEmpty())
                return row;
    return -1;
}

void CellCursor::moveTo(const QModelIndex &index)
{
    // Through the selection model: the view's own setCurrentIndex refuses a
    // cell that is not enabled. The view then scrolls to it, repaints it and
    // tells assistive technology that it has the focus, as for any current
    // cell; NoUpdate selects nothing.
    if (index != view->currentIndex())
        view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    view->scrollTo(index);
}
