#include "widgets/message_bar.h"

#include "theme/quendra_theme.h"
#include "widgets/accessibility.h"
#include "widgets/decoration_label.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace quendra {

namespace {

class MessageBarAccessible : public QAccessibleWidget {
public:
    explicit MessageBarAccessible(MessageBar *bar) : QAccessibleWidget(bar, QAccessible::Notification) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return static_cast<MessageBar *>(widget())->currentText();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface *accessibleMessageBar(const QString &, QObject *object) {
    if (auto *bar = qobject_cast<MessageBar *>(object))
        return new MessageBarAccessible(bar);
    return nullptr;
}

QPointer<MessageBar> &current() {
    static QPointer<MessageBar> bar;
    return bar;
}

// Light strip with dark text: it has to stand out from the near-black screens beneath.
QColor barColor() {
    const QColor text = QuendraTheme::color(QuendraTheme::text);
    const QColor surface = QuendraTheme::color(QuendraTheme::surface);
    constexpr qreal share = 0.8;
    return QColor::fromRgbF(float(text.redF() * share + surface.redF() * (1 - share)),
                            float(text.greenF() * share + surface.greenF() * (1 - share)),
                            float(text.blueF() * share + surface.blueF() * (1 - share)));
}

}  // namespace

MessageBar::MessageBar(QWidget *host, std::chrono::milliseconds duration) : QWidget(host), m_duration(duration) {
    accessibility::installFactory(&accessibleMessageBar);
    setObjectName(QStringLiteral("messageBar"));
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &MessageBar::showNext);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    // The bar itself is read out with this text.
    m_label = new DecorationLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(false);
    QuendraTheme::setTextStyle(m_label, QuendraTheme::body(), QuendraTheme::pageBackground);
    layout->addWidget(m_label);

    if (host)
        host->installEventFilter(this);
    placeOnHost();
    hide();
    current() = this;
}

MessageBar::~MessageBar() = default;

MessageBar *MessageBar::instance() { return current().data(); }

void MessageBar::showMessage(const QString &text) {
    if (MessageBar *bar = instance())
        bar->enqueue(text);
}

void MessageBar::enqueue(const QString &text) {
    m_waiting.enqueue(text);
    if (!m_timer->isActive())
        showNext();
}

void MessageBar::clear() {
    m_timer->stop();
    m_waiting.clear();
    m_current.clear();
    hide();
}

void MessageBar::showNext() {
    if (m_waiting.isEmpty()) {
        m_current.clear();
        hide();
        return;
    }
    m_current = m_waiting.dequeue();
    m_label->setText(m_current);
    placeOnHost();
    // Screen readers announce a notification as it comes on show: a text that follows another
    // comes on show anew (both in one turn of the event loop, so nothing flickers).
    if (isVisible() && QAccessible::isActive())
        hide();
    show();
    raise();
    m_timer->start(m_duration);
}

void MessageBar::placeOnHost() {
    if (QWidget *host = parentWidget())
        setGeometry(0, host->height() - barHeight, host->width(), barHeight);
}

bool MessageBar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize)
            placeOnHost();
        // A screen added to the host later must not cover the bar.
        else if (event->type() == QEvent::ChildAdded && isVisible())
            QTimer::singleShot(0, this, [this] { raise(); });
    }
    return QWidget::eventFilter(watched, event);
}

void MessageBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), barColor());
}

}  // namespace quendra
