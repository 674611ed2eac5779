#include "statusmessagewrap.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>

namespace {

// As QStatusBar draws its message: this far in from either side.
constexpr int SideMargin = 15;
// Above and below a message of more than one line, and before the grip.
constexpr int Gap = 3;
constexpr int Flags = Qt::AlignLeading | Qt::AlignVCenter | Qt::TextWordWrap;

} // namespace

StatusMessageWrap::StatusMessageWrap(QStatusBar *statusBar)
    : QObject(statusBar)
    , bar(statusBar)
{
    bar->installEventFilter(this);
    connect(bar, &QStatusBar::messageChanged, this, &StatusMessageWrap::fit);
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
    if (watched != bar)
        return false;
    if (event->type() == QEvent::Resize) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        if (resize->size().width() != resize->oldSize().width())
            fit();
        return false;
    }
    const QString message = bar->currentMessage();
    if (event->type() != QEvent::Paint || message.isEmpty())
        return false;
    // What QStatusBar paints for a message, but wrapped.
    QPainter painter(bar);
    QStyleOption option;
    option.initFrom(bar);
    bar->style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, bar);
    painter.setPen(bar->palette().windowText().color());
    painter.drawText(messageArea(bar), Flags, message);
    return true;
}

void StatusMessageWrap::fit()
{
    // A message of one line needs no more room than the bar has anyway.
    const QString message = bar->currentMessage();
    int needed = 0;
    if (!message.isEmpty()) {
        const QRect area(0, 0, qMax(1, messageArea(bar).width()), QWIDGETSIZE_MAX);
        const int textHeight = bar->fontMetrics().boundingRect(area, Flags, message).height();
        if (textHeight > bar->fontMetrics().height())
            needed = textHeight + 2 * Gap;
    }
    if (needed != bar->minimumHeight())
        bar->setMinimumHeight(needed);
}
