#include "screens/home_screen.h"

#include "controllers/quendra_core_controller.h"
#include "core/site.h"
#include "screens/home/app_list.h"
#include "screens/home/circular_spinner.h"
#include "screens/home/error_state.h"
#include "screens/home/home_header.h"
#include "screens/home/modal_dialog.h"
#include "screens/home/notice_box.h"
#include "screens/home/self_update_banner.h"
#include "services/app_version_service.h"
#include "services/quendra_auth_service.h"
#include "services/update_notification_service.h"
#include "theme/quendra_theme.h"
#include "widgets/message_bar.h"
#include "widgets/plain_scroll_area.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace quendra {

namespace {

// Runs a callback once, after the next frame of a window has been drawn. Asking for it does
// not ask for a frame.
class AfterNextFrame : public QObject {
public:
    AfterNextFrame(QWidget *window, QObject *owner, std::function<void()> callback)
        : QObject(owner), m_window(window), m_callback(std::move(callback)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_window && (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint)) {
            m_window->removeEventFilter(this);
            // Runs once the frame is done, from the event loop.
            QTimer::singleShot(0, parent(), std::move(m_callback));
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_callback;
};

}  // namespace

HomeScreen::Services HomeScreen::Services::system() {
    Services services;
    services.makeController = [] { return RizavurAdirController::create(); };
    services.notifications = &UpdateNotificationService::instance();
    services.auth = &QuendraAuthService::instance();
    services.runningVersion = [] { return AppVersionService::instance().version(); };
    services.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    services.vendorHost = site::vendorHost();
    return services;
}

HomeScreen::HomeScreen(QWidget *parent) : HomeScreen(Services::system(), parent) {}

HomeScreen::HomeScreen(Services services, QWidget *parent) : QWidget(parent), m_services(std::move(services)) {
    setObjectName(QStringLiteral("homeScreen"));

    // Set-up, in this order: controller, self-update prompt, observer, hourly refresh, first
    // refresh. The controller starts out loading, so the first frame shows the progress.
    m_controller = m_services.makeController();
    m_services.notifications->setSelfUpdatePrompt([this] { promptSelfUpdateDialog(); });
    connect(m_controller.get(), &RizavurAdirController::changed, this, [this] {
        onControllerChanged();
        m_rebuild.schedule();
    });
    connect(m_controller.get(), &RizavurAdirController::message, this, [](const QString &text) {
        MessageBar::showMessage(text);
    });
    m_controller->startAutoRefresh();

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // Header band.
    auto *band = new QWidget(this);
    band->setAutoFillBackground(true);
    QPalette bandPalette = band->palette();
    bandPalette.setColor(QPalette::Window, QuendraTheme::color(QuendraTheme::accent));
    band->setPalette(bandPalette);
    auto *bandLayout = new QVBoxLayout(band);
    bandLayout->setContentsMargins(24, 12, 16, 14);
    const std::weak_ptr<RizavurAdirController> weak = m_controller;
    m_header = new HomeHeader(*m_services.auth, [weak] {
        if (auto controller = weak.lock())
            controller->refresh();
    }, band);
    bandLayout->addWidget(m_header);
    page->addWidget(band);

    // Content.
    auto *contentPage = new QWidget;
    auto *content = new QVBoxLayout(contentPage);
    content->setContentsMargins(24, 16, 24, 24);
    content->setSpacing(0);
    m_intro = new QLabel(QStringLiteral("Install and update Rizavuradir apps from ") + m_services.vendorHost +
                             QStringLiteral(". We detect what you already have and compare it to the latest release."),
                         contentPage);
    m_intro->setTextFormat(Qt::PlainText);
    m_intro->setWordWrap(true);
    QuendraTheme::setTextStyle(m_intro, QuendraTheme::body(), QuendraTheme::mutedText);
    content->addWidget(m_intro);

    m_catalogNoticeRow = new QWidget(contentPage);
    auto *noticeLayout = new QVBoxLayout(m_catalogNoticeRow);
    noticeLayout->setContentsMargins(0, 12, 0, 0);
    m_catalogNotice = new NoticeBox(m_catalogNoticeRow);
    m_catalogNoticeLabel = new QLabel(m_catalogNotice);
    m_catalogNoticeLabel->setTextFormat(Qt::PlainText);
    m_catalogNoticeLabel->setWordWrap(true);
    QuendraTheme::setTextStyle(m_catalogNoticeLabel, QuendraTheme::body(), QuendraTheme::mutedText);
    m_catalogNotice->contentLayout()->addWidget(m_catalogNoticeLabel);
    noticeLayout->addWidget(m_catalogNotice);
    content->addWidget(m_catalogNoticeRow);

    m_selfUpdateRow = new QWidget(contentPage);
    auto *bannerLayout = new QVBoxLayout(m_selfUpdateRow);
    bannerLayout->setContentsMargins(0, 12, 0, 0);
    m_selfUpdateBanner = new SelfUpdateBanner({}, [weak] {
        if (auto controller = weak.lock())
            controller->performSelfUpdate();
    }, m_selfUpdateRow);
    bannerLayout->addWidget(m_selfUpdateBanner);
    content->addWidget(m_selfUpdateRow);

    content->addSpacing(24);

    m_body = new QStackedWidget(contentPage);
    m_progressPage = new QWidget(m_body);
    auto *progressLayout = new QVBoxLayout(m_progressPage);
    m_progress = new CircularSpinner(36, 4, QuendraTheme::color(QuendraTheme::accent), m_progressPage);
    m_progress->setAccessibleName(QStringLiteral("Loading apps"));
    progressLayout->addWidget(m_progress, 0, Qt::AlignCenter);
    m_errorState = new ErrorState([weak] {
        if (auto controller = weak.lock())
            controller->refresh();
    }, m_body);
    AppList::Actions actions;
    actions.install = [weak](const QString &id) {
        if (auto controller = weak.lock())
            controller->installOrUpdate(id);
    };
    actions.openProduct = [open = m_services.openUrl](const QString &url) {
        if (open)
            open(QUrl(url));
    };
    actions.refresh = [weak]() -> QCoro::Task<> {
        if (auto controller = weak.lock())
            return controller->refresh();
        return []() -> QCoro::Task<> { co_return; }();
    };
    m_list = new AppList(std::move(actions), m_body);
    m_body->addWidget(m_progressPage);
    m_body->addWidget(m_errorState);
    m_body->addWidget(m_list);
    content->addWidget(m_body, 1);
    // On a window too short for it, the content scrolls as a whole below the header.
    m_content = makePlainScrollArea(contentPage, this);
    page->addWidget(m_content, 1);

    rebuild();
    m_controller->refresh();
}

HomeScreen::~HomeScreen() {
    // Tear-down, in this order: stop observing, withdraw the prompt, dispose the controller.
    m_tornDown = true;
    disconnect(m_controller.get(), nullptr, this, nullptr);
    m_services.notifications->clearSelfUpdatePrompt();
    m_controller->dispose();
}

NoticeBox *HomeScreen::catalogNotice() const { return m_catalogNoticeRow->isVisibleTo(this) ? m_catalogNotice : nullptr; }

SelfUpdateBanner *HomeScreen::selfUpdateBanner() const {
    return m_selfUpdateRow->isVisibleTo(this) ? m_selfUpdateBanner : nullptr;
}

HomeScreen::Body HomeScreen::body() const {
    if (m_body->currentWidget() == m_progressPage)
        return Body::progress;
    if (m_body->currentWidget() == m_errorState)
        return Body::error;
    return Body::list;
}

void HomeScreen::rebuild() {
    const RizavurAdirController &c = *m_controller;
    m_header->rebuild(c.loading());

    const std::optional<QString> &notice = c.catalogNotice();
    m_catalogNoticeRow->setVisible(notice.has_value());
    m_catalogNoticeLabel->setText(notice.value_or(QString()));

    const std::optional<QString> selfUpdateNotice = c.selfUpdateNotice();
    m_selfUpdateRow->setVisible(selfUpdateNotice.has_value());
    if (selfUpdateNotice) {
        m_selfUpdateBanner->setView({*selfUpdateNotice, c.selfUpdateError(), c.selfUpdatePhase(),
                                     c.selfUpdateReceivedBytes(), c.selfUpdateTotalBytes()});
    }

    if (c.loading() && c.rows().isEmpty()) {
        m_body->setCurrentWidget(m_progressPage);
    } else if (c.error() && c.rows().isEmpty()) {
        m_errorState->setMessage(*c.error());
        m_body->setCurrentWidget(m_errorState);
    } else {
        m_list->setRows(c.rows());
        m_body->setCurrentWidget(m_list);
    }
}

void HomeScreen::onControllerChanged() {
    if (m_controller->selfUpdateRelease() && m_controller->selfUpdatePhase() == AppActionPhase::idle)
        promptSelfUpdateDialog();
}

void HomeScreen::promptSelfUpdateDialog() {
    const std::optional<AppRelease> release = m_controller->selfUpdateRelease();
    if (!release || m_controller->selfUpdatePhase() != AppActionPhase::idle || m_selfUpdateDialogOpen)
        return;
    if (m_lastPromptedVersion == release->version())
        return;
    m_lastPromptedVersion = release->version();
    new AfterNextFrame(window(), this, [this, release = *release] {
        if (isOnDisplay() && !m_selfUpdateDialogOpen)
            showSelfUpdateDialog(release);
    });
}

QCoro::Task<> HomeScreen::showSelfUpdateDialog(AppRelease release) {
    QPointer<HomeScreen> self(this);
    const std::shared_ptr<RizavurAdirController> controller = m_controller;
    m_selfUpdateDialogOpen = true;
    const QString running = m_services.runningVersion ? m_services.runningVersion() : QString();
    // Built before the co_await: g++ 12 mishandles temporaries inside a co_await expression.
    ModalDialog::Config dialog;
    dialog.title = QStringLiteral("Update Quendra Core?");
    dialog.content = QStringLiteral("Version ") + release.version() + QStringLiteral(" is available. You are on ") +
                     running +
                     QStringLiteral(". Install now — Quendra Core will close, update, and reopen automatically.");
    dialog.cancelLabel = QStringLiteral("Later");
    dialog.confirmLabel = QStringLiteral("Update now");
    dialog.dismissible = false;
    const std::optional<bool> answer = co_await ModalDialog::ask(this, std::move(dialog));
    if (!self)
        co_return;
    m_selfUpdateDialogOpen = false;
    if (answer == true && isOnDisplay())
        co_await controller->performSelfUpdate();
}

bool HomeScreen::isOnDisplay() const { return !m_tornDown && isVisible(); }

void HomeScreen::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QuendraTheme::color(QuendraTheme::pageBackground));
}

}  // namespace quendra
