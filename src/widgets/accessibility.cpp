#include "widgets/accessibility.h"

#include <QApplication>
#include <QKeyEvent>
#include <QList>
#include <QScrollArea>
#include <QTimer>

namespace quendra::accessibility {

namespace {

// Room kept around a control scrolled into view, so its focus ring shows whole.
constexpr int focusMargin = 24;

}  // namespace

void installFactory(QAccessible::InterfaceFactory factory) {
    static QList<QAccessible::InterfaceFactory> installed;
    if (installed.contains(factory))
        return;
    installed << factory;
    QAccessible::installFactory(factory);
}

void keepFocusInView() {
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || app->property("quendraFocusInView").toBool())
        return;
    app->setProperty("quendraFocusInView", true);
    QObject::connect(app, &QApplication::focusChanged, app, [](QWidget *, QWidget *now) {
        // A click leaves the view where the user has it.
        if (!now || QGuiApplication::mouseButtons() != Qt::NoButton)
            return;
        // Once the layouts have placed the new focus.
        QTimer::singleShot(0, now, [now] {
            if (!now->hasFocus())
                return;
            // Innermost first: an outer area then scrolls to where the inner one has put it.
            for (QWidget *ancestor = now->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
                auto *area = qobject_cast<QScrollArea *>(ancestor);
                if (area && area->widget() && area->widget()->isAncestorOf(now))
                    area->ensureWidgetVisible(now, focusMargin, focusMargin);
            }
        });
    });
}

bool isActivationKey(const QKeyEvent *event) {
    if (event->isAutoRepeat())
        return false;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        return true;
    default:
        return false;
    }
}

QString spoken(const QString &caption) {
    QString text = caption.trimmed();
    while (text.endsWith(QChar(0x2026)))
        text.chop(1);
    return text.trimmed();
}

}  // namespace quendra::accessibility
