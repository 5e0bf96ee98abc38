#include "screens/home/self_update_banner.h"

#include "screens/home/download_progress.h"
#include "theme/quendra_theme.h"
#include "widgets/quendra_action_button.h"

#include <QLabel>
#include <QTimer>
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

    m_errorRow = new QWidget(this);
    auto *errorLayout = new QVBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 8, 0, 0);
    m_error = new QLabel(m_errorRow);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    QuendraTheme::setTextStyle(m_error, QuendraTheme::smallBody(), QuendraTheme::red);
    errorLayout->addWidget(m_error);
    column->addWidget(m_errorRow);

    column->addSpacing(12);
    m_progress = new DownloadProgress(ProgressCaptions::selfUpdate(), this);
    column->addWidget(m_progress);
    m_button = new QuendraActionButton(
        {QStringLiteral("Update Quendra Core"), icons::systemUpdateAlt, [this] { if (m_onUpdate) m_onUpdate(); }, false},
        this);
    column->addWidget(m_button, 0, Qt::AlignLeft);
    rebuild();
}

void SelfUpdateBanner::setView(SelfUpdateView view) {
    m_view = std::move(view);
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        rebuild();
    });
}

void SelfUpdateBanner::rebuild() {
    ++m_builds;
    m_notice->setText(m_view.notice);
    m_errorRow->setVisible(m_view.error.has_value());
    m_error->setText(m_view.error.value_or(QString()));
    const bool running = m_view.phase != AppActionPhase::idle;
    m_progress->setVisible(running);
    m_progress->setProgress(m_view.phase, m_view.receivedBytes, m_view.totalBytes);
    m_button->setVisible(!running);
}

}  // namespace quendra
