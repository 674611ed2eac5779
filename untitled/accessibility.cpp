/*
 * Gives assistive technology its own view of two kinds of widget, through a factory that install()
 * registers with Qt. A frame marked by showAsPane() reports the widgets in its layout as its
 * children, and a status bar reports its current message as its name. The mark must be set before
 * the frame's interface is first asked for, as Qt keeps the interface it has created.
 */
#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QLayout>
#include <QLocale>
#include <QStatusBar>
#include <QVariant>
#include <QWidget>

namespace {

const char PaneProperty[] = "zelvoAccessiblePane";

// A frame as a pane: its children are the widgets its layout holds.
class PaneAccessible : public QAccessibleWidget
{
public:
    explicit PaneAccessible(QWidget *frame)
        : QAccessibleWidget(frame, QAccessible::Pane)
    {
    }

    int childCount() const override { return int(content().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> widgets = content();
        return index >= 0 && index < widgets.size() ? QAccessible::queryAccessibleInterface(widgets.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        // An object that is no widget casts to null, which content() never holds, so it gives -1
        // too.
        return int(content().indexOf(qobject_cast<QWidget *>(child->object())));
    }

private:
    // Built afresh on each call, in layout order, so that indices follow the layout as it changes.
    // Spacers and nested layouts have no widget() and are skipped; without a layout the list is
    // empty.
    QList<QWidget *> content() const
    {
        QList<QWidget *> widgets;
        if (QLayout *layout = widget()->layout())
            for (int i = 0; i < layout->count(); ++i)
                if (QWidget *laid = layout->itemAt(i)->widget())
                    widgets << laid;
        return widgets;
    }
};

// A status bar named by its message, and by its accessible name while it
// shows none.
class StatusBarAccessible : public QAccessibleWidget
{
public:
    explicit StatusBarAccessible(QStatusBar *bar)
        : QAccessibleWidget(bar, QAccessible::StatusBar)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name) {
            const QString message = static_cast<QStatusBar *>(widget())->currentMessage();
            if (!message.isEmpty())
                return message;
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (widget->property(PaneProperty).toBool())
        return new PaneAccessible(widget);
    // Qt asks once for each class name up the object's inheritance chain, so a subclass of
    // QStatusBar gets here too.
    if (className == QLatin1String("QStatusBar"))
        return new StatusBarAccessible(static_cast<QStatusBar *>(widget));
    // Null leaves the object to Qt's other factories.
    return nullptr;
}

} // namespace

namespace Accessibility {

void install()
{
    QAccessible::installFactory(factory);
}

void showAsPane(QWidget *frame)
{
    frame->setProperty(PaneProperty, true);
}

QString answeredText(int count)
{
    if (count == 0)
        return QCoreApplication::translate("MainWindow", "No switch answered");
    if (count == 1)
        return QCoreApplication::translate("MainWindow", "1 switch answered");
    // The locale groups the digits: 1234 reads "1,234" in US English.
    return QCoreApplication::translate("MainWindow", "%1 switches answered").arg(QLocale().toString(count));
}

} // namespace Accessibility
