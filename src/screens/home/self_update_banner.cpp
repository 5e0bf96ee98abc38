#include "screens/home/self_update_banner.h"

#include "screens/home/download_progress.h"
#include "screens/home/error_line.h"
#include "theme/quendra_theme.h"
#include "widgets/quendra_action_button.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quendra {

SelfUpdateBanner::SelfUpdateBanner(SelfUpdateView view, std::function<void()> onUpdate, QWidget *parent)
    : NoticeBox(parent), m_view(std::move(view)), m_onUpdate(std::move(onUpdate)) {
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
    m_notice->setText(m_view.notice);
    m_error->setError(m_view.error);
    m_progress->showProgress(m_view.phase, m_view.receivedBytes, m_view.totalBytes);
    m_button->setVisible(m_view.phase == AppActionPhase::idle);
}

}  // namespace quendra
