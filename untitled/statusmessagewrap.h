#ifndef STATUSMESSAGEWRAP_H
#define STATUSMESSAGEWRAP_H

#include <QObject>
#include <QRect>

class QEvent;
class QStatusBar;

// Lets a status bar's message wrap onto as many lines as it needs, the bar
// growing to hold them: the window is 800 pixels wide, and a failure's text
// (the system's own words, interface names, counts, two failures at once)
// is often longer than a line, which a plain status bar cuts at its edge.
// The bar stays the form's plain QStatusBar; this draws its message for it.
class StatusMessageWrap : public QObject
{
    Q_OBJECT

public:
    explicit StatusMessageWrap(QStatusBar *bar); // owned by `bar`

    // Where the message goes: the bar less the margins a plain status bar
    // leaves, and clear of the size grip.
    static QRect messageArea(const QStatusBar *bar);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fit();

    QStatusBar *const bar;
};

#endif // STATUSMESSAGEWRAP_H
