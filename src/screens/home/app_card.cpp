#include "screens/home/app_card.h"

#include "platform/http_client.h"
#include "screens/home/app_icon.h"
#include "screens/home/download_progress.h"
#include "screens/home/error_line.h"
#include "theme/quendra_theme.h"
#include "widgets/quendra_action_button.h"
#include "widgets/quendra_pill_button.h"
#include "widgets/accessibility.h"
#include "widgets/quendra_status_chip.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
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

namespace {

class CardAccessible : public QAccessibleWidget {
public:
    explicit CardAccessible(AppCard *card) : QAccessibleWidget(card, QAccessible::Grouping) {}

    QString text(QAccessible::Text kind) const override {
        const AppCard *card = static_cast<AppCard *>(widget());
        if (kind == QAccessible::Name)
            return card->row().entry.name();
        if (kind == QAccessible::Description)
            return card->spokenSummary();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface *accessibleCard(const QString &, QObject *object) {
    if (auto *card = qobject_cast<AppCard *>(object))
        return new CardAccessible(card);
    return nullptr;
}

void announceChange(QObject *object, QAccessible::Event change) {
    if (QAccessible::isActive()) {
        QAccessibleEvent event(object, change);
        QAccessible::updateAccessibility(&event);
    }
}

}  // namespace

AppCard::AppCard(const AppRowState &row, std::function<void()> onInstall,
                 std::function<void(const QString &url)> onOpenProduct, QWidget *parent)
    : QWidget(parent), m_onInstall(std::move(onInstall)), m_onOpenProduct(std::move(onOpenProduct)) {
    m_row.emplace(row);
    accessibility::installFactory(&accessibleCard);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Reached by Tab; a click on the card leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);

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

    m_progress = new DownloadProgress(ProgressCaptions::appDownload(), 16, this);
    column->addWidget(m_progress);
    m_error = new ErrorLine(12, QuendraTheme::body(), QuendraTheme::redAccent, this);
    column->addWidget(m_error);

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

QLabel *AppCard::errorLabel() const { return m_error->label(); }

void AppCard::setRow(const AppRowState &row) {
    m_row.reset();
    m_row.emplace(row);
    m_rebuild.schedule();
}

void AppCard::rebuild() {
    ++m_builds;
    const AppRowState &row = *m_row;
    const QString nameBefore = m_name->text();
    const QString summaryBefore = spokenSummary();
    m_icon->setSource(row.entry.iconUrl(), row.entry.name());
    m_name->setText(row.entry.name());
    m_tagline->setText(row.entry.tagline());
    m_chip->setState(row.status.state, row.entry.comingSoon());

    m_progress->showProgress(row.phase, row.receivedBytes, row.totalBytes);
    m_error->setError(row.error);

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
        m_actionButton->setSpokenProgress(detail::spokenProgress(row.phase, row.receivedBytes, row.totalBytes));
    } else {
        m_actionButton->setConfig({});
        m_actionButton->setSpokenProgress({});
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

    if (m_name->text() != nameBefore)
        announceChange(this, QAccessible::NameChanged);
    if (spokenSummary() != summaryBefore)
        announceChange(this, QAccessible::DescriptionChanged);
}

QString AppCard::spokenSummary() const {
    QString summary = m_chip->caption();
    if (!m_version->text().isEmpty() && !m_version->isHidden())
        summary += QStringLiteral(". ") + m_version->text();
    return summary;
}

void AppCard::keyPressEvent(QKeyEvent *event) {
    if (!accessibility::isActivationKey(event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (!m_actionButton->isHidden())
        m_actionButton->press();
    event->accept();
}

void AppCard::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QuendraTheme::color(QuendraTheme::hairline), 1));
    painter.setBrush(QuendraTheme::color(QuendraTheme::card));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    if (hasFocus())
        QuendraTheme::paintFocusRing(painter, QRectF(rect()), 16, QuendraTheme::accent);
}

}  // namespace quendra
