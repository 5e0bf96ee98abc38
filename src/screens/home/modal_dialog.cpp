#include "screens/home/modal_dialog.h"

#include "theme/quendra_theme.h"
#include "widgets/accessibility.h"
#include "widgets/plain_scroll_area.h"
#include "widgets/quendra_pill_button.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace quendra {

namespace {

class DialogPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QuendraTheme::color(ModalDialog::background));
        painter.drawRoundedRect(rect(), 24, 24);
    }
};

class DialogAccessible : public QAccessibleWidget {
public:
    explicit DialogAccessible(ModalDialog *dialog) : QAccessibleWidget(dialog, QAccessible::Dialog) {}

    QString text(QAccessible::Text kind) const override {
        const ModalDialog::Config &config = static_cast<ModalDialog *>(widget())->config();
        if (kind == QAccessible::Name)
            return config.title;
        if (kind == QAccessible::Description)
            return config.content;
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.modal = true;
        return state;
    }
};

QAccessibleInterface *accessibleDialog(const QString &, QObject *object) {
    if (auto *dialog = qobject_cast<ModalDialog *>(object))
        return new DialogAccessible(dialog);
    return nullptr;
}

}  // namespace

QCoro::Task<std::optional<bool>> ModalDialog::ask(QWidget *host, Config config) {
    auto channel = std::make_unique<detail::DialogAnswer>();
    // Closed, the dialog gives the keyboard focus back to where it was.
    QPointer<QWidget> before = QApplication::focusWidget();
    auto *dialog = new ModalDialog(host->window(), std::move(config), channel.get());
    if (before && before->window() == host->window())
        dialog->m_focusBefore = before;
    dialog->show();
    dialog->raise();
    dialog->m_confirm->setFocus(Qt::OtherFocusReason);
    const int code = co_await qCoro(channel.get(), &detail::DialogAnswer::answered);
    if (code < 0)
        co_return std::nullopt;
    co_return code == 1;
}

ModalDialog::ModalDialog(QWidget *window, Config config, detail::DialogAnswer *channel)
    : QWidget(window), m_config(std::move(config)), m_answer(channel) {
    accessibility::installFactory(&accessibleDialog);
    setObjectName(QStringLiteral("modalDialog"));
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    window->installEventFilter(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(pageMargins);
    m_panel = new DialogPanel(page);
    m_panel->setMinimumWidth(280);
    m_panel->setMaximumWidth(560);
    m_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    pageLayout->addWidget(m_panel, 0, Qt::AlignCenter);
    // On a window too short for the card, the card scrolls instead of losing its buttons; the
    // barrier shows through.
    m_scroll = makePlainScrollArea(page, this);
    outer->addWidget(m_scroll);

    auto *column = new QVBoxLayout(m_panel);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    m_title = new QLabel(m_config.title, m_panel);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont titleFont = QuendraTheme::headline();
    QuendraTheme::setTextStyle(m_title, titleFont, QuendraTheme::text);
    column->addWidget(m_title);
    column->addSpacing(16);
    m_content = new QLabel(m_config.content, m_panel);
    m_content->setTextFormat(Qt::PlainText);
    m_content->setWordWrap(true);
    QuendraTheme::setTextStyle(m_content, QuendraTheme::body(), QuendraTheme::mutedText);
    column->addWidget(m_content);
    column->addSpacing(24);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    m_cancel = new QuendraPillButton(m_config.cancelLabel, QuendraTheme::textButton(), [this] { answer(false); }, m_panel);
    m_confirm = new QuendraPillButton(m_config.confirmLabel, QuendraTheme::pillFilled(), [this] { answer(true); }, m_panel);
    actions->addWidget(m_cancel);
    actions->addWidget(m_confirm);
    column->addLayout(actions);

    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) { keepFocus(old, now); });
}

void ModalDialog::keepFocus(QWidget *old, QWidget *now) {
    if (m_closed || !isVisible() || !now || now == this || isAncestorOf(now) || now->window() != window())
        return;
    QWidget *back = (old && isAncestorOf(old)) ? old : m_confirm;
    back->setFocus(Qt::OtherFocusReason);
}

bool ModalDialog::focusNextPrevChild(bool next) {
    if (m_closed)
        return QWidget::focusNextPrevChild(next);
    // Tab and Backtab go round the dialog's own buttons (the chain ends here for every child).
    const QList<QWidget *> chain{m_cancel, m_confirm};
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype target = at < 0 ? 0 : (at + (next ? 1 : chain.size() - 1)) % chain.size();
    chain[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

ModalDialog::~ModalDialog() {
    // Whoever waits hears that the dialog went away unanswered.
    if (!m_closed && m_answer)
        Q_EMIT m_answer->answered(-1);
}

void ModalDialog::answer(std::optional<bool> answer) {
    if (m_closed)
        return;
    m_closed = true;
    // Before hiding, so that the focus does not go round the dialog's own, hidden buttons.
    if (isAncestorOf(QApplication::focusWidget())) {
        QWidget *back = m_focusBefore && m_focusBefore->isVisible() && m_focusBefore->isEnabled()
                            ? m_focusBefore.data()
                            : parentWidget();
        back->setFocus(Qt::OtherFocusReason);
    }
    hide();
    deleteLater();
    if (m_answer)
        Q_EMIT m_answer->answered(answer ? int(*answer) : -1);
}

bool ModalDialog::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ModalDialog::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The page is at least as high as the card at its narrowest, so that a short window scrolls
    // it instead of squeezing it.
    const int cardHeight = m_panel->heightForWidth(m_panel->minimumWidth());
    m_scroll->widget()->setMinimumHeight(std::max(cardHeight, m_panel->minimumSizeHint().height()) +
                                         pageMargins.top() + pageMargins.bottom());
}

void ModalDialog::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QuendraTheme::withOpacity(QuendraTheme::black, 0.54));
}

void ModalDialog::mousePressEvent(QMouseEvent *event) {
    // Presses on the card's own blank space land here too.
    const QRect card(m_panel->mapTo(this, QPoint(0, 0)), m_panel->size());
    if (!card.contains(event->position().toPoint()) && m_config.dismissible)
        answer(std::nullopt);
    event->accept();
}

void ModalDialog::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        if (m_config.dismissible)
            answer(std::nullopt);
        event->accept();
        return;
    }
    // A focused button takes Enter itself; otherwise it is the filled button's.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        m_confirm->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quendra
