#include "statusmessagewrap.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QResizeEvent>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>
#include <QTextLayout>

namespace {

// As QStatusBar draws its message: this far in from either side.
constexpr int SideMargin = 15;
// Above and below a message of more than one line, and before the grip.
constexpr int Gap = 3;

// Where each line of `text` starts when word wrap breaks it at `width`.
QVector<int> lineStarts(const QString &text, const QFont &font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignLeading);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QVector<int> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts << line.textStart();
    }
    layout.endLayout();
    return starts;
}

} // namespace

StatusMessageWrap::StatusMessageWrap(QStatusBar *statusBar)
    : QObject(statusBar)
    , bar(statusBar)
{
    bar->installEventFilter(this);
    connect(bar, &QStatusBar::messageChanged, this, &StatusMessageWrap::fit);
}

void StatusMessageWrap::keepRowsInView(QTableView *table, int count)
{
    view = table;
    rows = count;
    // The room below the rows changes with the table's height.
    viewport = view->viewport();
    view->viewport()->installEventFilter(this);
    fit();
}

QRect StatusMessageWrap::messageArea(const QStatusBar *bar)
{
    QRect area = bar->rect().adjusted(SideMargin, 0, -SideMargin, 0);
    // Not under the size grip, where the last words would be hidden.
    const QSizeGrip *grip = bar->findChild<QSizeGrip *>();
    if (grip && grip->isVisible())
        area.setRight(qMin(area.right(), grip->geometry().left() - Gap));
    return area;
}

bool StatusMessageWrap::eventFilter(QObject *watched, QEvent *event)
{
    if (viewport && watched == viewport.data()) {
        if (event->type() == QEvent::Resize)
            fit();
        return false;
    }
    if (watched != bar)
        return false;
    if (event->type() == QEvent::Resize) {
        // Its height only follows from the lines it shows.
        const auto *resize = static_cast<QResizeEvent *>(event);
        if (resize->size().width() != resize->oldSize().width())
            fit();
        return false;
    }
    if (event->type() != QEvent::Paint || shown.isEmpty())
        return false;
    // What QStatusBar paints for a message, but wrapped.
    QPainter painter(bar);
    QStyleOption option;
    option.initFrom(bar);
    bar->style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, bar);
    painter.setPen(bar->palette().windowText().color());
    const QRect area = messageArea(bar);
    const int lineHeight = bar->fontMetrics().lineSpacing();
    int y = area.top() + (area.height() - int(shown.size()) * lineHeight) / 2;
    for (const QString &line : shown) {
        painter.drawText(QRect(area.left(), y, area.width(), lineHeight), Qt::AlignLeading | Qt::AlignVCenter, line);
        y += lineHeight;
    }
    return true;
}

int StatusMessageWrap::linesAllowed() const
{
    if (!viewport || rows <= 0 || view->model() == nullptr || view->model()->rowCount() == 0)
        return INT_MAX;
    // The bar's height and the table's room below its rows add up to what
    // the bar may have: as it grows the table shrinks by as much.
    const QHeaderView *header = view->verticalHeader();
    const int last = qMin(rows, view->model()->rowCount()) - 1;
    const int spare = view->viewport()->height() - (header->sectionPosition(last) + header->sectionSize(last));
    const int room = bar->height() + spare - 2 * Gap;
    return qMax(1, room / bar->fontMetrics().lineSpacing());
}

void StatusMessageWrap::fit()
{
    const QString message = bar->currentMessage();
    QStringList lines;
    bool nowCut = false;
    if (!message.isEmpty()) {
        const int width = qMax(1, messageArea(bar).width());
        QVector<int> starts = lineStarts(message, bar->font(), width);
        const int allowed = linesAllowed();
        nowCut = starts.size() > allowed;
        if (nowCut)
            starts.resize(allowed);
        for (int i = 0; i < starts.size(); ++i) {
            const int end = i + 1 < starts.size() ? starts.at(i + 1) : int(message.size());
            lines << message.mid(starts.at(i), end - starts.at(i)).trimmed();
        }
        // The last line that fits runs on to the end of the message, cut short.
        if (nowCut)
            lines.last() = bar->fontMetrics().elidedText(message.mid(starts.last()).trimmed(), Qt::ElideRight, width);
    }
    if (nowCut || cut)
        bar->setToolTip(nowCut ? message : QString());
    cut = nowCut;
    const bool changed = lines != shown;
    shown = lines;
    // A message of one line needs no more room than the bar has anyway.
    const int needed = shown.size() > 1 ? int(shown.size()) * bar->fontMetrics().lineSpacing() + 2 * Gap : 0;
    if (needed != bar->minimumHeight())
        bar->setMinimumHeight(needed);
    if (changed)
        bar->update();
}
