#ifndef STATUSMESSAGEWRAP_H
#define STATUSMESSAGEWRAP_H

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>

class QEvent;
class QStatusBar;
class QTableView;

// Lets a status bar's message wrap onto as many lines as it needs, the bar
// growing to hold them: the window is 800 pixels wide, and a failure's text
// (the system's own words, interface names, counts, two failures at once)
// is often longer than a line, which a plain status bar cuts at its edge.
// The bar stays the form's plain QStatusBar; this draws its message for it.
//
// Where it is to keep a table's rows in view, the bar grows only into the
// room the window has to spare below them; a message that needs more lines
// shows as many as fit, the last one cut short with an ellipsis, and whole
// in the bar's tooltip (and its accessible name, which is the message).
class StatusMessageWrap : public QObject
{
    Q_OBJECT

public:
    explicit StatusMessageWrap(QStatusBar *bar); // owned by `bar`

    // The bar never takes the room of `view`'s first `rows` rows.
    void keepRowsInView(QTableView *view, int rows);

    // The lines the bar shows of its message: the message itself, wrapped,
    // or the lines that fit, the last ending in an ellipsis.
    QStringList lines() const { return shown; }

    // Where the message goes: the bar less the margins a plain status bar
    // leaves, and clear of the size grip.
    static QRect messageArea(const QStatusBar *bar);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fit();
    int linesAllowed() const;

    QStatusBar *const bar;
    QTableView *view = nullptr;
    // Watched for the table's height; as it is a QObject only, no cast of
    // a table half torn down when the window closes.
    QPointer<QObject> viewport;
    int rows = 0;
    QStringList shown;
    bool cut = false;
};

#endif // STATUSMESSAGEWRAP_H
