#include "screens/home/self_update_banner.h"

#include "screens/home/download_progress.h"
#include "screens/home/error_line.h"
#include "theme/quendra_theme.h"
#include "widgets/accessibility.h"
#include "widgets/quendra_action_button.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quendra {

namespace {

class BannerAccessible : public QAccessibleWidget {
public:
    explicit BannerAccessible(SelfUpdateBanner *banner) : QAccessibleWidget(banner, QAccessible::Grouping) {}

    QString text(QAccessible::Text kind) const override {
        const SelfUpdateBanner *banner = static_cast<SelfUpdateBanner *>(widget());
        if (kind == QAccessible::Name)
            return QStringLiteral("Quendra Core update");
        if (kind == QAccessible::Description) {
            QString text = banner->view().notice;
            if (banner->view().error)
                text += QLatin1Char(' ') + *banner->view().error;
            return text;
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface *accessibleBanner(const QString &, QObject *object) {
    if (auto *banner = qobject_cast<SelfUpdateBanner *>(object))
        return new BannerAccessible(banner);
    return nullptr;
}

}  // namespace

SelfUpdateBanner::SelfUpdateBanner(SelfUpdateView view, std::function<void()> onUpdate, QWidget *parent)
    : NoticeBox(parent), m_view(std::move(view)), m_onUpdate(std::move(onUpdate)) {
    accessibility::installFactory(&accessibleBanner);
    setFocusPolicy(Qt::TabFocus);
    QVBoxLayout *column = contentLayout();

    m_notice = new QLabel(this);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    QuendraTheme::setTextStyle(m_notice, QuendraTheme::body(), QuendraTheme::mutedText);
    column->addWidget(m_notice);

    m_error = new ErrorLine(8, QuendraTheme::smallBody(), QuendraTheme::red, this);
    column->addWidget(m_error);

    column->addSpacing(12);
    m_progress = new DownloadProgress(ProgressCaptions::selfUpdate(), 0, this);
    column->addWidget(m_progress);
    m_button = new QuendraActionButton(
        {QStringLiteral("Update Quendra Core"), icons::systemUpdateAlt, [this] { if (m_onUpdate) m_onUpdate(); }, false},
        this);
    column->addWidget(m_button, 0, Qt::AlignLeft);
    rebuild();
}

QLabel *SelfUpdateBanner::errorLabel() const { return m_error->label(); }

void SelfUpdateBanner::setView(SelfUpdateView view) {
    m_view = std::move(view);
    m_rebuild.schedule();
}

void SelfUpdateBanner::rebuild() {
    ++m_builds;
    const QString before = m_notice->text() + m_error->label()->text();
    m_notice->setText(m_view.notice);
    m_error->setError(m_view.error);
    m_progress->showProgress(m_view.phase, m_view.receivedBytes, m_view.totalBytes);
    m_button->setVisible(m_view.phase == AppActionPhase::idle);
    if (QAccessible::isActive() && before != m_notice->text() + m_error->label()->text()) {
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void SelfUpdateBanner::paintEvent(QPaintEvent *event) {
    NoticeBox::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(this);
        QuendraTheme::paintFocusRing(painter, QRectF(rect()), 12, QuendraTheme::accent);
    }
}

void SelfUpdateBanner::keyPressEvent(QKeyEvent *event) {
    if (!accessibility::isActivationKey(event)) {
        NoticeBox::keyPressEvent(event);
        return;
    }
    if (!m_button->isHidden())
        m_button->press();
    event->accept();
}

}  // namespace quendra
