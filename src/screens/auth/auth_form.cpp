#include "screens/auth/auth_form.h"

#include "theme/quendra_theme.h"
#include "widgets/cached_label.h"
#include "widgets/decoration_label.h"
#include "widgets/images.h"
#include "widgets/plain_scroll_area.h"
#include "widgets/progress_ring.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quendra {

namespace {

constexpr int fieldHeight = 52;
constexpr int labelLift = 8;  // room above the field for the raised label
constexpr int iconSize = 22;
constexpr int maxColumnWidth = 420;

QFont floatingLabelFont() {
    QFont font = QuendraTheme::label();
    font.setPixelSize(12);
    return font;
}

void setLabelColor(QLabel *label, QColor color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// A label with the account logo `height` pixels high, aligned to the left.
QLabel *makeLogo(int height, QWidget *parent) {
    auto *logo = new QLabel(parent);
    const QPixmap pixmap = QPixmap::fromImage(brandLogo());
    const qreal ratio = logo->devicePixelRatioF();
    if (!pixmap.isNull()) {
        QPixmap scaled = pixmap.scaledToHeight(qRound(height * ratio), Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        logo->setPixmap(scaled);
    }
    logo->setFixedHeight(height);
    logo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    logo->setAccessibleName(QStringLiteral("Quendra Core"));
    return logo;
}

QLabel *makeText(const QString &text, const QFont &font, QRgb color, QWidget *parent) {
    auto *label = new CachedLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QuendraTheme::setTextStyle(label, font, color);
    return label;
}

}  // namespace

// ---- AuthPage ----

void AuthPage::discard() {
    m_discarded = true;
    hide();
    deleteLater();
}

void AuthPage::setForm(QWidget *column) {
    m_titleBar = new AuthTitleBar(this);
    connect(m_titleBar, &AuthTitleBar::backRequested, this, &AuthPage::backRequested);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(m_titleBar);
    outer->addWidget(makeCentredColumn(column, this), 1);
}

// ---- AuthTextField ----

AuthTextField::AuthTextField(const QString &label, icons::Glyph leadingIcon, QWidget *parent)
    : QWidget(parent), m_label(label) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, labelLift, 0, 0);
    layout->setSpacing(4);

    m_edit = new QLineEdit(this);
    m_edit->setFixedHeight(fieldHeight);
    QFont font = QuendraTheme::title();
    m_edit->setFont(font);
    m_edit->setTextMargins(leadingIcon.isNull() ? 12 : 44, 0, 12, 0);
    m_edit->installEventFilter(this);
    // Screen readers name the field by its label, and read its message as its description.
    m_edit->setAccessibleName(m_label);
    layout->addWidget(m_edit);

    m_error = new CachedLabel(this);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setContentsMargins(12, 0, 12, 0);
    m_error->setFont(floatingLabelFont());
    setLabelColor(m_error, QuendraTheme::color(fieldErrorColor));
    m_error->hide();
    layout->addWidget(m_error);

    if (!leadingIcon.isNull()) {
        m_icon = new DecorationLabel(m_edit);
        m_icon->setText(leadingIcon.text());
        m_icon->setFont(icons::font(iconSize));
        m_icon->setFixedSize(iconSize, iconSize);
        m_icon->setAlignment(Qt::AlignCenter);
        m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Inside the field the label draws in the Text role, not WindowText.
        QPalette iconPalette = m_icon->palette();
        iconPalette.setColor(QPalette::WindowText, QColor(0x9c, 0xa3, 0xaf));
        iconPalette.setColor(QPalette::Text, QColor(0x9c, 0xa3, 0xaf));
        m_icon->setPalette(iconPalette);
    }

    // The field itself carries the label's text for screen readers.
    m_floatingLabel = new DecorationLabel(this);
    m_floatingLabel->setText(m_label);
    m_floatingLabel->setFont(floatingLabelFont());
    m_floatingLabel->setContentsMargins(4, 0, 4, 0);
    m_floatingLabel->setAutoFillBackground(true);
    m_floatingLabel->setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(m_edit, &QLineEdit::textChanged, this, &AuthTextField::updateDecoration);
    updateDecoration();
}

QString AuthTextField::text() const { return m_edit->text(); }

void AuthTextField::setHint(const QString &hint) {
    m_hint = hint;
    updateDecoration();
}

void AuthTextField::setErrorText(const QString &text) {
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
    m_edit->setAccessibleDescription(text);
    updateDecoration();
}

QString AuthTextField::errorText() const { return m_error->text(); }

void AuthTextField::addVisibilityToggle() {
    if (m_toggle)
        return;
    m_toggle = new QToolButton(m_edit);
    m_toggle->setObjectName(QStringLiteral("visibilityToggle"));
    m_toggle->setFont(icons::font(iconSize));
    m_toggle->setCursor(Qt::PointingHandCursor);
    m_toggle->setFixedSize(40, 40);
    // Reached by Tab right after the password, not by a click into the field.
    m_toggle->setFocusPolicy(Qt::TabFocus);
    m_edit->setTextMargins(m_edit->textMargins().left(), 0, 48, 0);
    connect(m_toggle, &QToolButton::clicked, this, [this] { setTextShown(!isTextShown()); });
    setTextShown(false);
    placeDecoration();
}

bool AuthTextField::isTextShown() const { return m_edit->echoMode() == QLineEdit::Normal; }

void AuthTextField::setTextShown(bool shown) {
    m_edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    if (m_toggle) {
        // The eye while hidden, the crossed-out eye while shown.
        m_toggle->setText((shown ? icons::visibilityOff : icons::visibility).text());
        const QString action = shown ? QStringLiteral("Hide password") : QStringLiteral("Show password");
        m_toggle->setToolTip(action);
        m_toggle->setAccessibleName(action);
    }
    m_edit->update();
}

void AuthTextField::updateDecoration() {
    const bool raised = m_edit->hasFocus() || !m_edit->text().isEmpty();
    // Resting inside the empty field the label is the placeholder; raised, it sits on the outline.
    m_edit->setPlaceholderText(raised ? m_hint : m_label);
    m_floatingLabel->setVisible(raised);
    const bool hasError = !m_error->text().isEmpty();
    const QRgb color = hasError ? fieldErrorColor : m_edit->hasFocus() ? QuendraTheme::accent : QuendraTheme::mutedText;
    setLabelColor(m_floatingLabel, QuendraTheme::color(color));
    QPalette palette = m_floatingLabel->palette();
    palette.setColor(QPalette::Window, QuendraTheme::color(QuendraTheme::surface));
    m_floatingLabel->setPalette(palette);
    placeDecoration();
}

void AuthTextField::placeDecoration() {
    if (m_icon)
        m_icon->move(14, (m_edit->height() - iconSize) / 2);
    if (m_toggle)
        m_toggle->move(m_edit->width() - m_toggle->width() - 6, (m_edit->height() - m_toggle->height()) / 2);
    m_floatingLabel->adjustSize();
    m_floatingLabel->move(m_edit->x() + 12, m_edit->y() - m_floatingLabel->height() / 2);
    m_floatingLabel->raise();
}

bool AuthTextField::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_edit) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            updateDecoration();
            break;
        case QEvent::Resize:
        case QEvent::Move:
            placeDecoration();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AuthTextField::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeDecoration();
}

// ---- BusyButton ----

BusyButton::BusyButton(const QString &label, QColor ringColor, std::function<void()> onPressed, QWidget *parent)
    : QuendraPillButton(label, QuendraTheme::pillFilled(), onPressed, parent), m_action(std::move(onPressed)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_ring = new ProgressRing(ringColor, 22, 2, this);
    m_ring->hide();
}

void BusyButton::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    setOnPressed(busy ? std::function<void()>() : m_action);
    m_ring->setVisible(busy);
    update();
}

void BusyButton::paintEvent(QPaintEvent *event) {
    if (!m_busy) {
        QuendraPillButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    PillState state;
    state.enabled = isEnabled();
    pillStyle().paintBackground(painter, QRectF(rect()), state);
}

void BusyButton::resizeEvent(QResizeEvent *event) {
    QuendraPillButton::resizeEvent(event);
    m_ring->move((width() - m_ring->width()) / 2, (height() - m_ring->height()) / 2);
}

// ---- AuthTitleBar ----

AuthTitleBar::AuthTitleBar(QWidget *parent) : QWidget(parent) {
    setFixedHeight(56);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    m_back = new QToolButton(this);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setText(icons::arrowBack.text());
    m_back->setFont(icons::font(24));
    m_back->setFixedSize(48, 48);
    m_back->setToolTip(QStringLiteral("Back"));
    m_back->setAccessibleName(QStringLiteral("Back"));
    m_back->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_back);
    layout->addStretch();
    connect(m_back, &QToolButton::clicked, this, &AuthTitleBar::backRequested);
}

void AuthTitleBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QuendraTheme::color(QuendraTheme::pageBackground));
}

// ---- the form ----

bool CredentialFields::validate(bool checkAt) const {
    const QString address = email->text().trimmed();
    QString emailError;
    if (address.isEmpty())
        emailError = QStringLiteral("Enter your email");
    else if (checkAt && !address.contains(QLatin1Char('@')))
        emailError = QStringLiteral("Enter a valid email");
    // Counted as typed: blanks are part of a password.
    const QString passwordError = password->text().size() < 6 ? QStringLiteral("Minimum 6 characters") : QString();
    email->setErrorText(emailError);
    password->setErrorText(passwordError);
    return emailError.isEmpty() && passwordError.isEmpty();
}

CredentialFields addCredentialFields(QVBoxLayout *form, QWidget *column, bool canShowPassword) {
    CredentialFields fields;
    fields.email = new AuthTextField(QStringLiteral("Email"), icons::alternateEmail, column);
    fields.email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    form->addWidget(fields.email);
    form->addSpacing(8);
    fields.password = new AuthTextField(QStringLiteral("Password"), icons::lock, column);
    if (canShowPassword)
        fields.password->addVisibilityToggle();
    else
        fields.password->lineEdit()->setEchoMode(QLineEdit::Password);
    fields.password->lineEdit()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText);
    form->addWidget(fields.password);
    form->addSpacing(20);
    return fields;
}

QVBoxLayout *makeFormColumn(QWidget *column, int logoHeight, const QString &headline, const QString &subtitle) {
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (logoHeight > 0) {
        layout->addWidget(makeLogo(logoHeight, column));
        layout->addSpacing(20);
    }
    layout->addWidget(makeText(headline, QuendraTheme::headline(), QuendraTheme::text, column));
    if (!subtitle.isEmpty()) {
        layout->addSpacing(8);
        layout->addWidget(makeText(subtitle, QuendraTheme::body(), QuendraTheme::mutedText, column));
    }
    layout->addSpacing(20);
    return layout;
}

QScrollArea *makeCentredColumn(QWidget *column, QWidget *parent) {
    auto *content = new QWidget;
    column->setMaximumWidth(maxColumnWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(24, 24, 24, 24);
    rows->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(column, 100);
    row->addStretch(1);
    rows->addLayout(row);
    rows->addStretch(1);
    // Transparent, so whatever lies behind the screen shows through.
    return makePlainScrollArea(content, parent, Qt::ScrollBarAlwaysOff);
}

}  // namespace quendra
