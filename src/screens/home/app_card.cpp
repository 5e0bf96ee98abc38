#include "screens/home/app_card.h"

#include "platform/http_client.h"
#include "screens/home/app_icon.h"
#include "screens/home/download_progress.h"
#include "theme/quendra_theme.h"
#include "widgets/quendra_action_button.h"
#include "widgets/quendra_pill_button.h"
#include "widgets/quendra_status_chip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace quendra {

namespace detail {

std::optional<QString> versionCaption(const AppInstallStatus &status, bool comingSoon) {
    if (comingSoon)
        return std::nullopt;
    const std::optional<QString> &installed = status.installed.version;
    const std::optional<QString> latest =
        status.latest ? std::optional<QString>(status.latest->version()) : std::nullopt;
    if (status.state == InstallState::updateAvailable && installed && latest)
        return QStringLiteral("Current version: %1 · Latest: %2").arg(*installed, *latest);
    if (installed && !installed->isEmpty())
        return QStringLiteral("Current version: ") + *installed;
    if (latest && !latest->isEmpty())
        return QStringLiteral("Latest version: ") + *latest;
    return std::nullopt;
}

ActionControl actionControlFor(const AppRowState &row) {
    const CatalogEntry &entry = row.entry;
    const InstallState state = row.status.state;
    const bool hasLatest = row.status.latest.has_value();
    const bool installable = entry.hasDesktopInstaller() && hasLatest &&
                             (state == InstallState::notInstalled || state == InstallState::updateAvailable ||
                              state == InstallState::unknown);
    using Kind = ActionControl::Kind;
    if (installable) {
        switch (row.phase) {
        case AppActionPhase::downloading:
            return {Kind::actionButton, QStringLiteral("Downloading…"), icons::downloading, false, false};
        case AppActionPhase::installing:
            return {Kind::actionButton, QStringLiteral("Installing…"), icons::installDesktop, false, true};
        case AppActionPhase::idle:
            break;
        }
        if (state == InstallState::updateAvailable)
            return {Kind::actionButton, QStringLiteral("Update"), icons::systemUpdateAlt, true, false};
        return {Kind::actionButton, QStringLiteral("Install"), icons::download, true, false};
    }
    if (entry.hasDesktopInstaller() && !hasLatest)
        return {Kind::outlinedPill, QStringLiteral("Not on this platform"), icons::none, false, false};
    if (!entry.hasDesktopInstaller() && entry.comingSoon())
        return {Kind::outlinedPill, QStringLiteral("Coming soon"), icons::none, false, false};
    return {Kind::outlinedPill, QStringLiteral("Not on this platform"), icons::none, false, false};
}

}  // namespace detail

AppCard::AppCard(const AppRowState &row, std::function<void()> onInstall,
                 std::function<void(const QString &url)> onOpenProduct, QWidget *parent)
    : QWidget(parent), m_onInstall(std::move(onInstall)), m_onOpenProduct(std::move(onOpenProduct)) {
    m_row.emplace(row);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);

    // Icon, name and tagline, status chip.
    auto *top = new QHBoxLayout;
    top->setSpacing(0);
    m_icon = new AppIcon(row.entry.iconUrl(), row.entry.name(), this);
    top->addWidget(m_icon, 0, Qt::AlignTop);
    top->addSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_name = new QLabel(this);
    m_name->setTextFormat(Qt::PlainText);
    QuendraTheme::setTextStyle(m_name, QuendraTheme::title(), QuendraTheme::text);
    m_tagline = new QLabel(this);
    m_tagline->setTextFormat(Qt::PlainText);
    m_tagline->setWordWrap(true);
    QuendraTheme::setTextStyle(m_tagline, QuendraTheme::body(), QuendraTheme::mutedText);
    texts->addWidget(m_name);
    texts->addWidget(m_tagline);
    texts->addStretch();
    top->addLayout(texts, 1);
    top->addSpacing(8);
    m_chip = new QuendraStatusChip(row.status.state, row.entry.comingSoon(), this);
    top->addWidget(m_chip, 0, Qt::AlignTop);
    column->addLayout(top);

    // Progress of a running action.
    m_progressRow = new QWidget(this);
    auto *progressLayout = new QVBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, 16, 0, 0);
    m_progress = new DownloadProgress(ProgressCaptions::appDownload(), m_progressRow);
    progressLayout->addWidget(m_progress);
    column->addWidget(m_progressRow);

    // The last error.
    m_errorRow = new QWidget(this);
    auto *errorLayout = new QVBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 12, 0, 0);
    m_error = new QLabel(m_errorRow);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    QuendraTheme::setTextStyle(m_error, QuendraTheme::body(), QuendraTheme::redAccent);
    errorLayout->addWidget(m_error);
    column->addWidget(m_errorRow);

    column->addSpacing(16);

    // Action control, "Product page", version caption.
    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(0);
    m_actionButton = new QuendraActionButton({}, this);
    m_pill = new QuendraPillButton(QString(), QuendraTheme::pillOutlined(), {}, this);
    bottom->addWidget(m_actionButton, 0, Qt::AlignVCenter);
    bottom->addWidget(m_pill, 0, Qt::AlignVCenter);
    bottom->addSpacing(12);
    m_productButton = new QuendraPillButton(QStringLiteral("Product page"), QuendraTheme::textButton(), {}, this);
    bottom->addWidget(m_productButton, 0, Qt::AlignVCenter);
    bottom->addStretch(1);
    m_version = new QLabel(this);
    m_version->setTextFormat(Qt::PlainText);
    m_version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_version->setContentsMargins(0, 0, 0, 4);
    QFont caption = QuendraTheme::body();
    caption.setPixelSize(12);
    QuendraTheme::setTextStyle(m_version, caption, QuendraTheme::mutedText);
    bottom->addWidget(m_version, 0, Qt::AlignVCenter);
    column->addLayout(bottom);

    rebuild();
}

AppCard::~AppCard() = default;

void AppCard::setRow(const AppRowState &row) {
    m_row.reset();
    m_row.emplace(row);
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        rebuild();
    });
}

void AppCard::rebuild() {
    ++m_builds;
    const AppRowState &row = *m_row;
    m_icon->setSource(row.entry.iconUrl(), row.entry.name());
    m_name->setText(row.entry.name());
    m_tagline->setText(row.entry.tagline());
    m_chip->setState(row.status.state, row.entry.comingSoon());

    m_progressRow->setVisible(row.phase != AppActionPhase::idle);
    m_progress->setProgress(row.phase, row.receivedBytes, row.totalBytes);

    m_errorRow->setVisible(row.error.has_value());
    m_error->setText(row.error.value_or(QString()));

    const detail::ActionControl control = detail::actionControlFor(row);
    const bool button = control.kind == detail::ActionControl::Kind::actionButton;
    if (button) {
        std::function<void()> action;
        if (control.enabled) {
            action = [this] {
                if (auto install = m_onInstall)
                    install();
            };
        }
        m_actionButton->setConfig({control.caption, control.icon, std::move(action), control.busy});
    } else {
        m_actionButton->setConfig({});
        m_pill->setLabel(control.caption);
    }
    m_actionButton->setVisible(button);
    m_pill->setVisible(!button);

    // Only a web address is handed on: a file: or UNC address from the catalog must not open a
    // local file or start a program. The row on show decides, not the one the card was made for.
    if (http::isWebUrl(row.entry.productUrl())) {
        m_productButton->setOnPressed([this] {
            if (auto open = m_onOpenProduct; open && m_row && http::isWebUrl(m_row->entry.productUrl()))
                open(m_row->entry.productUrl());
        });
    } else {
        m_productButton->setOnPressed({});
    }

    const std::optional<QString> caption = detail::versionCaption(row.status, row.entry.comingSoon());
    m_version->setVisible(caption.has_value());
    m_version->setText(caption.value_or(QString()));
}

void AppCard::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QuendraTheme::color(QuendraTheme::hairline), 1));
    painter.setBrush(QuendraTheme::color(QuendraTheme::card));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

}  // namespace quendra
