#include "widgets/decoration_label.h"

#include "widgets/accessibility.h"

#include <QAccessibleWidget>

namespace quendra {

namespace {

// There for layout and painting only: no role of its own, no name, never showing.
class DecorationAccessible : public QAccessibleWidget {
public:
    explicit DecorationAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Client) {}

    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
};

QAccessibleInterface *accessibleDecoration(const QString &, QObject *object) {
    if (auto *label = qobject_cast<DecorationLabel *>(object))
        return new DecorationAccessible(label);
    return nullptr;
}

}  // namespace

DecorationLabel::DecorationLabel(QWidget *parent) : QLabel(parent) {
    accessibility::installFactory(&accessibleDecoration);
}

}  // namespace quendra
