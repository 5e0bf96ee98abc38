#include "screens/home/modal_dialog.h"

#include "theme/quendra_theme.h"
#include "widgets/quendra_pill_button.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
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

}  // namespace

QCoro::Task<std::optional<bool>> ModalDialog::ask(QWidget *host, Config config) {
    auto channel = std::make_unique<detail::DialogAnswer>();
    auto *dialog = new ModalDialog(host->window(), std::move(config), channel.get());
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
    setObjectName(QStringLiteral("modalDialog"));
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    window->installEventFilter(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 24, 40, 24);
    m_panel = new DialogPanel(this);
    m_panel->setMinimumWidth(280);
    m_panel->setMaximumWidth(560);
    m_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    outer->addWidget(m_panel, 0, Qt::AlignCenter);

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

void ModalDialog::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QuendraTheme::withOpacity(QuendraTheme::black, 0.54));
}

void ModalDialog::mousePressEvent(QMouseEvent *event) {
    // Presses on the card's own blank space land here too.
    if (!m_panel->geometry().contains(event->position().toPoint()) && m_config.dismissible)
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
    QWidget::keyPressEvent(event);
}

}  // namespace quendra
