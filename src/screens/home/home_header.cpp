#include "screens/home/home_header.h"

#include "screens/home/circular_spinner.h"
#include "screens/home/modal_dialog.h"
#include "services/quendra_auth_service.h"
#include "theme/quendra_theme.h"
#include "widgets/accessibility.h"
#include "widgets/images.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace quendra {

namespace {


// The logo's white 1 px frame with corner radius 8 around the 36 px picture.
class LogoFrame : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override {
        QLabel::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

// One line of text cut with an ellipsis at the width it gets.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        painter.drawText(area, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

}  // namespace

namespace detail {

QPixmap roundedLogo(int size, qreal radius, qreal devicePixelRatio) {
    const QImage source = brandLogo();
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    if (source.isNull())
        return result;
    // Cover: scale the shorter side to the box and crop the rest evenly.
    const QImage scaled = source.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect crop((scaled.width() - pixels) / 2, (scaled.height() - pixels) / 2, pixels, pixels);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, pixels, pixels), radius * devicePixelRatio, radius * devicePixelRatio);
    painter.setClipPath(clip);
    painter.drawImage(QPoint(0, 0), scaled, crop);
    painter.end();
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

}  // namespace detail

HeaderIconButton::HeaderIconButton(icons::Glyph glyph, const QString &tooltip, QWidget *parent)
    : QAbstractButton(parent), m_glyph(glyph) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(40, 40);
    m_spinner = new CircularSpinner(20, 2, Qt::white, this);
    m_spinner->hide();
}

void HeaderIconButton::setBusy(bool busy) {
    m_busy = busy;
    m_spinner->setVisible(busy);
    update();
}

void HeaderIconButton::resizeEvent(QResizeEvent *) {
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void HeaderIconButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QuendraTheme::withOpacity(QuendraTheme::black, enabled ? 0.35 : 0.2));
    painter.drawEllipse(QRectF(rect()));
    if (enabled && (isDown() || underMouse())) {
        painter.setBrush(QuendraTheme::withOpacity(QuendraTheme::white, isDown() ? 0.1 : 0.08));
        painter.drawEllipse(QRectF(rect()));
    }
    // White, as the icon: accent would vanish on the accent band.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange))
        QuendraTheme::paintFocusRing(painter, QRectF(rect()), height() / 2.0, QuendraTheme::white);
    if (m_busy)
        return;
    painter.setPen(QuendraTheme::withOpacity(QuendraTheme::white, enabled ? 1.0 : 0.85));
    painter.setFont(icons::font(20));
    painter.drawText(rect(), Qt::AlignCenter, m_glyph.text());
}

void HeaderIconButton::keyPressEvent(QKeyEvent *event) {
    if (accessibility::isActivationKey(event) && event->key() != Qt::Key_Space) {
        if (isEnabled())
            click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

HomeHeader::HomeHeader(QuendraAuthService &auth, std::function<void()> onRefresh, QWidget *parent)
    : QWidget(parent), m_auth(auth), m_onRefresh(std::move(onRefresh)) {
    setFixedHeight(48);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_logo = new LogoFrame(this);
    m_logo->setFixedSize(38, 38);
    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->setPixmap(detail::roundedLogo(36, 7, devicePixelRatioF()));
    m_logo->setAccessibleName(QStringLiteral("Quendra Core"));
    row->addWidget(m_logo, 0, Qt::AlignVCenter);

    m_title = new ElidedLabel(QStringLiteral("Desktop installer · Windows"), this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont titleFont = QuendraTheme::headline();
    titleFont.setPixelSize(18);
    QuendraTheme::setTextStyle(m_title, titleFont, QuendraTheme::white);
    row->addWidget(m_title, 1);

    m_emailBox = new QWidget(this);
    auto *emailRow = new QHBoxLayout(m_emailBox);
    emailRow->setContentsMargins(0, 0, 8, 0);
    emailRow->setSpacing(0);
    m_email = new ElidedLabel(m_emailBox);
    m_email->setTextFormat(Qt::PlainText);
    m_email->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_email->setMaximumWidth(200);
    QFont emailFont = QuendraTheme::body();
    emailFont.setPixelSize(12);
    QuendraTheme::setTextStyle(m_email, emailFont, QuendraTheme::withOpacity(QuendraTheme::white, 0.85).rgba());
    emailRow->addWidget(m_email);
    row->addWidget(m_emailBox, 0, Qt::AlignVCenter);

    m_signOut = new HeaderIconButton(icons::logout, QStringLiteral("Sign out"), this);
    connect(m_signOut, &QAbstractButton::clicked, this, [this] { confirmSignOut(); });
    row->addWidget(m_signOut, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    m_refresh = new HeaderIconButton(icons::refresh, QStringLiteral("Refresh"), this);
    connect(m_refresh, &QAbstractButton::clicked, this, [this] {
        if (!m_refreshing && m_onRefresh)
            m_onRefresh();
    });
    row->addWidget(m_refresh, 0, Qt::AlignVCenter);

    rebuild(false);
}

void HomeHeader::rebuild(bool refreshing) {
    m_refreshing = refreshing;
    const std::optional<QString> &email = m_auth.accountEmail();
    m_emailBox->setVisible(email.has_value());
    m_email->setText(email.value_or(QString()));

    m_refresh->setEnabled(!refreshing);
    m_refresh->setBusy(refreshing);
}

QCoro::Task<> HomeHeader::confirmSignOut() {
    QuendraAuthService &auth = m_auth;
    // Built before the co_await: g++ 12 mishandles temporaries inside a co_await expression.
    ModalDialog::Config dialog;
    dialog.title = QStringLiteral("Sign out?");
    dialog.content = QStringLiteral("You will need to sign in again to manage Rizavuradir installs.");
    dialog.cancelLabel = QStringLiteral("Cancel");
    dialog.confirmLabel = QStringLiteral("Sign out");
    dialog.dismissible = true;
    const std::optional<bool> answer = co_await ModalDialog::ask(this, std::move(dialog));
    if (answer == true)
        co_await auth.signOut();
}

}  // namespace quendra
