#include "support/demo_hub.h"

#include "controllers/quendra_core_controller.h"
#include "core/site.h"
#include "platform/desktop_notifier.h"
#include "platform/preferences.h"
#include "rizavur_adir_app.h"
#include "screens/auth/sign_in_screen.h"
#include "screens/auth_gate.h"
#include "screens/home_screen.h"
#include "services/catalog_service.h"
#include "services/desktop_window.h"
#include "services/installed_version_service.h"
#include "services/installer_service.h"
#include "services/quendra_auth_service.h"
#include "services/quendra_graphql.h"
#include "services/update_notification_service.h"
#include "support/await_task.h"
#include "support/memory_credential_store.h"
#include "support/recording_machine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScreen>
#include <QWidget>

#include <stdexcept>

using namespace std::chrono_literals;

namespace quendra::test {

namespace {

// The demo world's hub is older than the release the stand-in publishes, so the hub's own
// update is on offer.
const QString kRunningHub = QStringLiteral("1.4.2");

class QuietNotifier final : public DesktopNotifier {
public:
    QCoro::Task<bool> setUp(QString, ShortcutPolicy) override { co_return true; }
    QCoro::Task<> show(DesktopNotification, std::function<void()>) override { co_return; }
};

std::weak_ptr<RizavurAdirController> &lastController() {
    static std::weak_ptr<RizavurAdirController> controller;
    return controller;
}

}  // namespace

DemoHub::DemoHub() : DemoHub(Options{}) {}

DemoHub::DemoHub(Options options) {
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    m_world = std::make_unique<DemoWorld>();
    m_graphql = std::make_unique<QuendraGraphql>(QUrl(m_world->site().url() + QStringLiteral("/api/core/graphql")));
    m_credentials = std::make_shared<MemoryCredentialStore>();
    m_auth = std::make_unique<QuendraAuthService>(
        *m_graphql, m_credentials, std::make_shared<SettingsPreferences>(m_dir.filePath(QStringLiteral("account.ini"))));
    awaitTask(m_auth->initialize());
    if (!options.email.isEmpty())
        createAccount(options.email, options.password);
    m_notifications = std::make_unique<UpdateNotificationService>(
        std::make_shared<QuietNotifier>(),
        std::make_shared<SettingsPreferences>(m_dir.filePath(QStringLiteral("notifications.ini"))),
        UpdateNotificationService::WindowOperations{[]() -> QCoro::Task<> { co_return; },
                                                    []() -> QCoro::Task<> { co_return; }},
        [] { return kRunningHub; });
    awaitTask(m_notifications->initialize());
    m_machine = std::make_shared<RecordingMachine>();

    HomeScreen::Services services;
    const QString siteUrl = m_world->site().url();
    const QString downloads = m_dir.filePath(QStringLiteral("downloads"));
    services.makeController = [this, siteUrl, downloads] {
        RizavurAdirController::Parts parts;
        parts.catalogService = std::make_shared<CatalogService>(12s, siteUrl, [] { return kRunningHub; });
        parts.installedVersionService = std::make_shared<InstalledVersionService>(m_machine);
        parts.installerService = std::make_shared<InstallerService>(m_machine, 12s, downloads);
        parts.notifications = m_notifications.get();
        parts.runningVersion = [] { return kRunningHub; };
        parts.vendorHost = site::vendorHost();
        parts.installPause = 20ms;
        auto controller = RizavurAdirController::create(std::move(parts));
        lastController() = controller;
        return controller;
    };
    services.notifications = m_notifications.get();
    services.auth = m_auth.get();
    services.runningVersion = [] { return kRunningHub; };
    services.openUrl = [this](const QUrl &url) { m_opened << url; };
    services.vendorHost = site::vendorHost();

    m_desktop = std::make_unique<DesktopWindow>();
    awaitTask(m_desktop->ensureInitialized());
    if (options.screen)
        m_desktop->window()->setScreen(options.screen);
    awaitTask(initDesktopWindow(*m_desktop));
    QuendraAuthService &auth = *m_auth;
    m_gate = new AuthGate(
        auth, [&auth] { return static_cast<QWidget *>(new SignInScreen(auth)); },
        [services] { return static_cast<QWidget *>(new HomeScreen(services)); });
    m_app = new RizavurAdirApp(m_gate);
    m_desktop->setContent(m_app);
}

DemoHub::~DemoHub() {
    m_desktop.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Work the last controller still had under way ends on its own.
    QDeadlineTimer deadline(60s);
    while (!lastController().expired() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    m_auth.reset();
    m_notifications.reset();
}

QWidget *DemoHub::window() const { return m_desktop->window(); }

SignInScreen *DemoHub::signInScreen() const { return qobject_cast<SignInScreen *>(m_gate->currentScreen()); }

HomeScreen *DemoHub::homeScreen() const { return qobject_cast<HomeScreen *>(m_gate->currentScreen()); }

void DemoHub::createAccount(const QString &email, const QString &password) {
    const QString answer = awaitTask(m_auth->signUpWithPassword(email, password));
    if (!answer.startsWith(QStringLiteral("Check your email")))
        throw std::runtime_error(("sign-up failed: " + answer).toStdString());
    const std::optional<QString> failure = awaitTask(m_auth->verifyAccount(m_world->site().latestCodeFor(email)));
    if (failure)
        throw std::runtime_error(("verification failed: " + *failure).toStdString());
    awaitTask(m_auth->signOut());
}

}  // namespace quendra::test
