#include "controllers/quendra_core_controller.h"
#include "core/errors.h"
#include "core/site.h"
#include "platform/freedesktop_notifier_linux.h"
#include "platform/preferences.h"
#include "screens/auth_gate.h"
#include "screens/home/app_card.h"
#include "screens/home/app_list.h"
#include "screens/home/circular_spinner.h"
#include "screens/home/download_progress.h"
#include "screens/home/error_state.h"
#include "screens/home/home_header.h"
#include "screens/home/modal_dialog.h"
#include "screens/home/notice_box.h"
#include "screens/home/self_update_banner.h"
#include "screens/home_screen.h"
#include "services/catalog_service.h"
#include "services/installed_version_service.h"
#include "services/installer_service.h"
#include "services/quendra_auth_service.h"
#include "services/quendra_graphql.h"
#include "services/release_verifier.h"
#include "services/update_notification_service.h"
#include "support/recording_machine.h"
#include "support/await_task.h"
#include "support/demo_world.h"
#include "support/fake_notification_server.h"
#include "support/memory_credential_store.h"
#include "support/minisign_signer.h"
#include "widgets/quendra_action_button.h"
#include "widgets/message_bar.h"
#include "widgets/quendra_pill_button.h"
#include "widgets/wrapping_label.h"

#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

using namespace quendra;
using namespace std::chrono_literals;
using quendra::test::awaitTask;
using quendra::test::DemoWorld;
using quendra::test::FakeNotificationServer;
using quendra::test::MemoryCredentialStore;

namespace {

const QString kRunningHub = QStringLiteral("1.4.2");
const QString kEmail = QStringLiteral("me@example.com");

using TestMachine = quendra::test::RecordingMachine;

const QString kSignOutText = QStringLiteral("You will need to sign in again to manage Rizavuradir installs.");

QString selfUpdateText(const QString &version) {
    return QStringLiteral("Version ") + version + QStringLiteral(" is available. You are on 1.4.2. Install now — "
                                                                 "Quendra Core will close, update, and reopen automatically.");
}

void sendMouse(QWidget *widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

}  // namespace

class HomeScreenTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;
    std::unique_ptr<FakeNotificationServer> m_server;
    std::unique_ptr<DemoWorld> m_world;
    std::unique_ptr<UpdateNotificationService> m_notifications;
    std::shared_ptr<TestMachine> m_machine;
    std::unique_ptr<QuendraGraphql> m_graphql;
    std::shared_ptr<MemoryCredentialStore> m_credentials;
    std::shared_ptr<SettingsPreferences> m_preferences;
    std::unique_ptr<QuendraAuthService> m_auth;
    std::unique_ptr<QWidget> m_window;
    QPointer<HomeScreen> m_screen;
    std::weak_ptr<RizavurAdirController> m_controller;
    QList<QUrl> m_opened;
    QString m_downloads;
    QString m_builtInCatalog = QString::fromLatin1(CatalogService::builtInCatalogPath);
    // Minisign public keys the release manifests must be signed with; empty: not verified.
    QString m_releaseKeys;

    QString uniquePath(const QString &stem) const {
        return m_scratch.filePath(stem + QUuid::createUuid().toString(QUuid::Id128));
    }

    std::shared_ptr<RizavurAdirController> makeController() {
        RizavurAdirController::Parts parts;
        parts.catalogService = std::make_shared<CatalogService>(
            std::chrono::seconds(12), m_world->site().url(), [] { return kRunningHub; }, m_builtInCatalog,
            std::make_shared<ReleaseVerifier>(m_releaseKeys, std::make_shared<SettingsPreferences>(
                                                                 uniquePath(QStringLiteral("releases-")) + ".ini")));
        parts.installedVersionService = std::make_shared<InstalledVersionService>(m_machine);
        parts.installerService = std::make_shared<InstallerService>(m_machine, std::chrono::seconds(12), m_downloads);
        parts.notifications = m_notifications.get();
        parts.runningVersion = [] { return kRunningHub; };
        parts.vendorHost = site::vendorHost();
        parts.installPause = 20ms;
        auto controller = RizavurAdirController::create(std::move(parts));
        m_controller = controller;
        return controller;
    }

    HomeScreen::Services services() {
        HomeScreen::Services s;
        s.makeController = [this] { return makeController(); };
        s.notifications = m_notifications.get();
        s.auth = m_auth.get();
        s.runningVersion = [] { return kRunningHub; };
        s.openUrl = [this](const QUrl &url) { m_opened << url; };
        s.vendorHost = site::vendorHost();
        return s;
    }

    // A signed-in session, with or without a stored address.
    void signIn(bool withEmail = true) {
        m_credentials = std::make_shared<MemoryCredentialStore>();
        m_credentials->entries.insert(QuendraAuthService::accessTokenKey, QStringLiteral("A0"));
        m_preferences = std::make_shared<SettingsPreferences>(uniquePath(QStringLiteral("account-")) + ".ini");
        if (withEmail)
            m_preferences->setString(QuendraAuthService::accountEmailKey, kEmail);
        m_auth = std::make_unique<QuendraAuthService>(*m_graphql, m_credentials, m_preferences);
        awaitTask(m_auth->initialize());
    }

    // The screen in a shown window of the program's size.
    HomeScreen &openScreen() {
        m_window = std::make_unique<QWidget>();
        m_window->resize(1100, 760);
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_screen = new HomeScreen(services(), m_window.get());
        layout->addWidget(m_screen);
        m_window->show();
        return *m_screen;
    }

    void waitForList() { QTRY_VERIFY_WITH_TIMEOUT(m_screen->body() == HomeScreen::Body::list && !m_screen->controller().loading(), 60000); }

    QList<ModalDialog *> openDialogs() const {
        QList<ModalDialog *> open;
        if (!m_window)
            return open;
        for (ModalDialog *dialog : m_window->findChildren<ModalDialog *>()) {
            if (dialog->isVisible())
                open << dialog;
        }
        return open;
    }

    // Lets a few frames and event-loop turns pass.
    static void settle() { QTest::qWait(150); }

    void writeRoutes(const QByteArray &json) { m_world->site().writeFile(QStringLiteral("_routes.json"), json); }

    void publishHub(const QString &version) {
        const QString installer = m_scratch.filePath(QStringLiteral("QuendraCore-Setup-%1.exe").arg(version));
        QProcess maker;
        maker.start(test::winemuBinDir() + QStringLiteral("/winemu-make-installer"),
                    {"--out", installer, "--name", "Quendra Core", "--version", version, "--key", "QuendraCore_is1",
                     "--scope", "user", "--install-dir", "Quendra Core", "--exe", "quendra_core_app.exe"});
        QVERIFY(maker.waitForFinished(30000));
        QCOMPARE(maker.exitCode(), 0);
        QProcess publisher;
        publisher.setProcessChannelMode(QProcess::MergedChannels);
        publisher.start(QStringLiteral("node"), {test::VendorSite::sourceDir() + QStringLiteral("/src/publish.js"), "--content",
                                                 m_world->siteContentDir(), "--app", "quendra-core", "--version", version,
                                                 "--installer", installer, "--no-catalog"});
        QVERIFY(publisher.waitForFinished(30000));
        QVERIFY2(publisher.exitCode() == 0, publisher.readAll().constData());
    }

    void clickRefresh() { QTest::mouseClick(m_screen->header()->refreshButton(), Qt::LeftButton); }

private Q_SLOTS:
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs a session bus: run under scripts/with-desktop-session.sh");
        QVERIFY(m_scratch.isValid());
        qputenv("XDG_DATA_HOME", m_scratch.filePath(QStringLiteral("data")).toUtf8());
        m_server = std::make_unique<FakeNotificationServer>();
        QVERIFY2(m_server->waitUntilOwned(), "org.freedesktop.Notifications stayed taken on the session bus");
        // Nothing in these tests signs in over the network.
        m_graphql = std::make_unique<QuendraGraphql>(QUrl(QStringLiteral("http://127.0.0.1:9/api/core/graphql")));
    }

    void init() {
        m_world = std::make_unique<DemoWorld>();
        m_machine = std::make_shared<TestMachine>();
        m_downloads = uniquePath(QStringLiteral("downloads-"));
        m_builtInCatalog = QString::fromLatin1(CatalogService::builtInCatalogPath);
        m_releaseKeys.clear();
        m_server->clearNotifications();
        m_opened.clear();
        m_notifications = std::make_unique<UpdateNotificationService>(
            std::make_shared<FreedesktopNotifier>(),
            std::make_shared<SettingsPreferences>(uniquePath(QStringLiteral("prefs-")) + ".ini"),
            UpdateNotificationService::WindowOperations{[]() -> QCoro::Task<> { co_return; },
                                                        []() -> QCoro::Task<> { co_return; }},
            [] { return kRunningHub; });
        awaitTask(m_notifications->initialize());
        signIn();
    }

    void cleanup() {
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Work the controller still had under way ends on its own, except a finished self-update,
        // which waits for the end of the program.
        if (!m_machine->exitCode)
            QTRY_VERIFY_WITH_TIMEOUT(m_controller.expired(), 60000);
        m_auth.reset();
        m_notifications.reset();
        m_world.reset();
    }

    void firstRefreshShowsProgressThenTheList() {
        HomeScreen &screen = openScreen();
        // The very first frame already shows the progress and a busy refresh button.
        QCOMPARE(screen.body(), HomeScreen::Body::progress);
        QVERIFY(screen.progressIndicator()->isVisible());
        QVERIFY(screen.header()->isRefreshing());
        QVERIFY(!screen.header()->refreshButton()->isEnabled());
        QVERIFY(screen.header()->refreshButton()->spinner()->isVisible());
        QVERIFY(m_notifications->hasSelfUpdatePrompt());
        QVERIFY(screen.controller().autoRefreshTimer() && screen.controller().autoRefreshTimer()->isActive());
        QCOMPARE(screen.introLabel()->text(),
                 QStringLiteral("Install and update Rizavuradir apps from ") + site::vendorHost() +
                     QStringLiteral(". We detect what you already have and compare it to the latest release."));

        waitForList();
        const QList<AppCard *> cards = screen.appList()->cards();
        QStringList ids;
        for (AppCard *card : cards)
            ids << card->row().entry.id();
        QCOMPARE(ids, (QStringList{"brevanta", "drennik", "solvary", "tessaly", "ostrel", "kalmora"}));
        QTRY_COMPARE(cards[0]->actionButton()->config().label, QStringLiteral("Update"));
        QCOMPARE(cards[0]->y(), 0);
        for (int i = 1; i < cards.size(); ++i)
            QCOMPARE(cards[i]->y() - cards[i - 1]->geometry().bottom() - 1, 12);

        QVERIFY(!screen.header()->isRefreshing());
        QVERIFY(screen.header()->refreshButton()->isEnabled());
        QVERIFY(!screen.header()->refreshButton()->spinner()->isVisible());
        QVERIFY(!screen.catalogNotice());
        QVERIFY(screen.selfUpdateBanner());
        QTRY_COMPARE(screen.selfUpdateBanner()->noticeLabel()->text(),
                     QStringLiteral("Quendra Core 9.9.0 is available (you have 1.4.2)."));
    }

    void builtInCatalogShowsTheNotice() {
        writeRoutes("{\"/downloads/quendra-core/catalog.json\": {\"status\": 404}}");
        HomeScreen &screen = openScreen();
        waitForList();
        QVERIFY(screen.catalogNotice());
        QCOMPARE(screen.catalogNoticeLabel()->text(), screen.controller().catalogNoticeText());
        QVERIFY(screen.catalogNoticeLabel()->text().contains(site::vendorHost()));
        QCOMPARE(screen.appList()->cards().size(), screen.controller().rows().size());
        QVERIFY(!screen.appList()->cards().isEmpty());

        // A visible refresh that reaches the site takes the notice away.
        writeRoutes("{}");
        clickRefresh();
        waitForList();
        QTRY_VERIFY(!screen.catalogNotice());
    }

    // Neither the site's catalog nor the built-in one can be read: the only failure that ends a
    // refresh.
    void breakCatalogs(bool broken) {
        m_builtInCatalog = broken ? m_scratch.filePath(QStringLiteral("missing-catalog.json"))
                                  : QString::fromLatin1(CatalogService::builtInCatalogPath);
        writeRoutes(broken ? "{\"/downloads/quendra-core/catalog.json\": {\"status\": 404}}" : "{}");
    }

    void failedRefreshWithoutRowsOffersTryAgain() {
        breakCatalogs(true);
        HomeScreen &screen = openScreen();
        QTRY_VERIFY_WITH_TIMEOUT(screen.body() == HomeScreen::Body::error, 60000);
        QVERIFY(screen.controller().error().has_value());
        const WrappingLabel *message = screen.errorState()->messageLabel();
        QCOMPARE(message->text(), *screen.controller().error());
        QVERIFY(message->text().startsWith(QLatin1String("The built-in catalog cannot be read")));
        QVERIFY(screen.errorState()->isVisible());
        QVERIFY(screen.header()->refreshButton()->isEnabled());
        QTRY_VERIFY(message->isVisible());
        QVERIFY(message->height() >= message->heightForWidth(message->width()));

        breakCatalogs(false);
        QTest::mouseClick(screen.errorState()->retryButton(), Qt::LeftButton);
        QTRY_COMPARE(screen.body(), HomeScreen::Body::progress);
        waitForList();
        QCOMPARE(screen.appList()->cards().size(), 6);

        // Once rows exist a failed refresh keeps the list and shows its error nowhere.
        breakCatalogs(true);
        clickRefresh();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller().loading(), 60000);
        settle();
        QVERIFY(screen.controller().error().has_value());
        QCOMPARE(screen.body(), HomeScreen::Body::list);
        QCOMPARE(screen.appList()->cards().size(), 6);
        QVERIFY(!screen.errorState()->isVisible());
        QVERIFY(screen.header()->refreshButton()->isEnabled());
    }

    void errorStateShowsALongTextInFull() {
        QWidget window;
        window.resize(1100, 560);
        auto *layout = new QVBoxLayout(&window);
        auto *state = new ErrorState({}, &window);
        layout->addWidget(state);
        // Words, then an address without a single space, then far more text than the screen holds.
        QString text = QStringLiteral("Download failed for ") + QStringLiteral("https://example.com/") + QString(400, u'a') +
                       u' ' + QStringLiteral("and more words ").repeated(300);
        state->setMessage(text);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();

        const WrappingLabel *message = state->messageLabel();
        QCOMPARE(message->text(), text);
        // Wrapped inside the screen, inside words too, with the full height of all its lines...
        QVERIFY(message->width() > 0 && message->width() <= state->width());
        QVERIFY(message->height() >= message->heightForWidth(message->width()));
        QVERIFY(message->heightForWidth(message->width()) > 50 * message->fontMetrics().height());
        // ...which the screen scrolls to, down to "Try again".
        auto *scroll = state->findChild<QScrollArea *>();
        QVERIFY(scroll);
        scroll->ensureWidgetVisible(state->retryButton());
        settle();
        const QPoint retry = state->retryButton()->mapTo(scroll->viewport(), QPoint(0, 0));
        QVERIFY(scroll->viewport()->rect().contains(QRect(retry, state->retryButton()->size())));
    }

    void aProgramThatCannotStartIsSaidInTheMessageBar() {
        m_machine->failRun = [](const QString &program, const QStringList &) { return program == QLatin1String("reg"); };
        HomeScreen &screen = openScreen();
        auto *bar = new MessageBar(m_window.get());
        waitForList();
        QCOMPARE(screen.appList()->cards().size(), 6);
        QTRY_COMPARE(bar->currentText(), QStringLiteral("Could not start reg, so some installed versions may be unknown."));
        QVERIFY(bar->waitingTexts().isEmpty());
    }

    // With the demo key pinned, a manifest changed on the site is said once in the message bar, and
    // its card offers nothing to install.
    void anUnverifiedReleaseIsSaidInTheMessageBar() {
        m_releaseKeys = QString::fromLatin1(test::MinisignKey::demo().publicKeyLine());
        QFile manifest(m_world->siteContentDir() + QStringLiteral("/downloads/tessaly/latest.json"));
        QVERIFY(manifest.open(QIODevice::Append));
        QVERIFY(manifest.write("\n") == 1);
        manifest.close();

        HomeScreen &screen = openScreen();
        auto *bar = new MessageBar(m_window.get());
        waitForList();
        QTRY_COMPARE(bar->currentText(), QStringLiteral("The latest release of Tessaly could not be verified, so it is not offered."));
        QVERIFY(bar->waitingTexts().isEmpty());
        AppCard *tessaly = screen.appList()->cards()[3];
        QCOMPARE(tessaly->row().entry.id(), QStringLiteral("tessaly"));
        QCOMPARE(tessaly->row().status.latest, std::nullopt);
        QVERIFY(!tessaly->actionButton()->isVisible() || tessaly->actionButton()->config().label != QStringLiteral("Install"));
        // The verified ones are offered as before.
        QCOMPARE(screen.appList()->cards()[1]->row().status.latest->version(), QStringLiteral("1.3.0"));
    }

    void onlyAVisibleRefreshMakesTheButtonSpin() {
        HomeScreen &screen = openScreen();
        waitForList();
        clickRefresh();
        QTRY_VERIFY(screen.header()->isRefreshing());
        QVERIFY(!screen.header()->refreshButton()->isEnabled());
        QVERIFY(screen.header()->refreshButton()->spinner()->isVisible());
        // Rows exist, so the list stays while the refresh runs.
        QCOMPARE(screen.body(), HomeScreen::Body::list);
        waitForList();
        QTRY_VERIFY(!screen.header()->isRefreshing());

        // The hourly kind never shows the spinner.
        bool spun = false;
        auto *header = screen.header();
        QTimer watch;
        connect(&watch, &QTimer::timeout, header, [&] { spun = spun || header->isRefreshing(); });
        watch.start(1);
        awaitTask(screen.controller().refresh(true));
        settle();
        QVERIFY(!spun);
    }

    void headerShowsTheAddressOnlyWhenKnown_data() {
        QTest::addColumn<bool>("withEmail");
        QTest::newRow("address") << true;
        QTest::newRow("no address") << false;
    }

    void headerShowsTheAddressOnlyWhenKnown() {
        QFETCH(bool, withEmail);
        signIn(withEmail);
        HomeScreen &screen = openScreen();
        HomeHeader *header = screen.header();
        QCOMPARE(header->emailLabel()->isVisibleTo(header), withEmail);
        QCOMPARE(header->title()->text(), QStringLiteral("Desktop installer · Windows"));
        QCOMPARE(header->signOutButton()->toolTip(), QStringLiteral("Sign out"));
        QCOMPARE(header->refreshButton()->toolTip(), QStringLiteral("Refresh"));
        if (withEmail)
            QCOMPARE(header->emailLabel()->text(), kEmail);
        QVERIFY(header->emailLabel()->width() <= 200);
        // Without an address the sign-out button follows the title directly (no 8 px gap).
        const int gap = header->signOutButton()->x() - header->title()->geometry().right() - 1;
        if (withEmail)
            QCOMPARE(gap, header->emailLabel()->width() + 8);
        else
            QCOMPARE(gap, 0);
        QCOMPARE(header->refreshButton()->x() - header->signOutButton()->geometry().right() - 1, 4);
        waitForList();
    }

    void signOutAsksFirst_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("signedOut");
        QTest::newRow("Sign out") << "confirm" << true;
        QTest::newRow("Cancel") << "cancel" << false;
        QTest::newRow("click outside") << "outside" << false;
        QTest::newRow("Escape") << "escape" << false;
    }

    void signOutAsksFirst() {
        QFETCH(QString, how);
        QFETCH(bool, signedOut);
        HomeScreen &screen = openScreen();
        waitForList();
        QTRY_COMPARE(openDialogs().size(), 1);  // the self-update offer
        QTest::mouseClick(openDialogs()[0]->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(openDialogs().isEmpty());

        QTest::mouseClick(screen.header()->signOutButton(), Qt::LeftButton);
        QTRY_COMPARE(openDialogs().size(), 1);
        ModalDialog *dialog = openDialogs()[0];
        QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Sign out?"));
        QCOMPARE(dialog->contentLabel()->text(), kSignOutText);
        QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Cancel"));
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Sign out"));

        if (how == QLatin1String("confirm"))
            QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        else if (how == QLatin1String("cancel"))
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        else if (how == QLatin1String("outside"))
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(openDialogs().isEmpty());
        QTRY_COMPARE(!m_auth->isSignedIn(), signedOut);
        settle();
        QCOMPARE(!m_auth->isSignedIn(), signedOut);
    }

    // Tab from "Update now" must not reach the header's buttons under the barrier, where Space
    // would press them.
    void keyboardFocusStaysInsideADialog() {
        HomeScreen &screen = openScreen();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        waitForList();
        QTRY_COMPARE(openDialogs().size(), 1);
        ModalDialog *dialog = openDialogs()[0];
        QTRY_COMPARE(QApplication::focusWidget(), dialog->confirmButton());

        const QList<QPair<Qt::Key, QWidget *>> steps{{Qt::Key_Tab, dialog->cancelButton()},
                                                     {Qt::Key_Tab, dialog->confirmButton()},
                                                     {Qt::Key_Backtab, dialog->cancelButton()},
                                                     {Qt::Key_Backtab, dialog->confirmButton()},
                                                     {Qt::Key_Tab, dialog->cancelButton()}};
        for (const auto &[key, expected] : steps) {
            QTest::keyClick(QApplication::focusWidget(), key);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
        // Something under the barrier that asks for the focus does not keep it.
        screen.header()->refreshButton()->setFocus(Qt::OtherFocusReason);
        QCOMPARE(QApplication::focusWidget(), dialog->cancelButton());

        // Space presses the dialog's own button ("Later"), not the header's refresh.
        const QString catalog = QStringLiteral("GET /downloads/quendra-core/catalog.json");
        const qsizetype refreshes = m_world->site().requests().count(catalog);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_VERIFY(openDialogs().isEmpty());
        settle();
        QVERIFY(!screen.controller().loading());
        QCOMPARE(m_world->site().requests().count(catalog), refreshes);
        QCOMPARE(screen.controller().selfUpdatePhase(), AppActionPhase::idle);
    }

    void signingOutTearsTheScreenDown() {
        m_window = std::make_unique<QWidget>();
        m_window->resize(1100, 760);
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto *gate = new AuthGate(
            *m_auth, [] { return new QWidget; }, [this] { return m_screen = new HomeScreen(services()); }, m_window.get());
        layout->addWidget(gate);
        m_window->show();
        QVERIFY(m_screen);
        waitForList();
        QPointer<QTimer> timer = m_screen->controller().autoRefreshTimer();
        QVERIFY(timer && timer->isActive());
        QVERIFY(m_notifications->hasSelfUpdatePrompt());
        QTRY_COMPARE(openDialogs().size(), 1);
        QTest::mouseClick(openDialogs()[0]->cancelButton(), Qt::LeftButton);

        QTest::mouseClick(m_screen->header()->signOutButton(), Qt::LeftButton);
        QTRY_COMPARE(openDialogs().size(), 1);
        QTest::mouseClick(openDialogs()[0]->confirmButton(), Qt::LeftButton);
        QTRY_VERIFY(!m_screen);
        QVERIFY(!m_notifications->hasSelfUpdatePrompt());
        QVERIFY(!timer || !timer->isActive());
        const auto controller = m_controller.lock();
        QVERIFY(!controller || controller->isDisposed());
    }

    void selfUpdateDialogOpensOncePerVersion() {
        HomeScreen &screen = openScreen();
        waitForList();
        QTRY_COMPARE(openDialogs().size(), 1);
        ModalDialog *dialog = openDialogs()[0];
        QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Update Quendra Core?"));
        QCOMPARE(dialog->contentLabel()->text(), selfUpdateText(QStringLiteral("9.9.0")));
        QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Later"));
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Update now"));
        QVERIFY(screen.isSelfUpdateDialogOpen());

        // Only its buttons close it.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        settle();
        QCOMPARE(openDialogs(), QList<ModalDialog *>{dialog});

        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(openDialogs().isEmpty());
        QTRY_VERIFY(!screen.isSelfUpdateDialogOpen());
        QCOMPARE(screen.controller().selfUpdatePhase(), AppActionPhase::idle);

        // The same version again, by refresh or by a click on its notification: no dialog.
        clickRefresh();
        waitForList();
        QVERIFY(m_server->notifications().size() >= 1);
        m_server->click(m_server->notifications()[0].id);
        settle();
        QVERIFY(openDialogs().isEmpty());
        QVERIFY(screen.selfUpdateBanner());

        // A newer version is offered again.
        publishHub(QStringLiteral("9.9.1"));
        clickRefresh();
        waitForList();
        QTRY_COMPARE(openDialogs().size(), 1);
        QCOMPARE(openDialogs()[0]->contentLabel()->text(), selfUpdateText(QStringLiteral("9.9.1")));
        QTest::mouseClick(openDialogs()[0]->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(openDialogs().isEmpty());
    }

    void noSelfUpdateDialogWhileTheHubUpdates() {
        HomeScreen &screen = openScreen();
        waitForList();
        QTRY_COMPARE(openDialogs().size(), 1);  // 9.9.0, left open

        // A newer hub appears while the dialog is open: no second dialog on top of the first.
        publishHub(QStringLiteral("9.9.1"));
        writeRoutes("{\"/downloads/quendra-core/QuendraCore-Setup-9.9.1.exe\": {\"rate\": 200000}}");
        awaitTask(screen.controller().refresh());
        settle();
        QCOMPARE(openDialogs().size(), 1);
        QCOMPARE(screen.controller().selfUpdateRelease()->version(), QStringLiteral("9.9.1"));

        // "Update now" updates to what the controller offers now; while that runs, the
        // controller's many notifications open no dialog for the version not yet offered.
        int progressReports = 0;
        connect(&screen.controller(), &RizavurAdirController::changed, this, [&] {
            if (m_screen && m_screen->controller().selfUpdatePhase() == AppActionPhase::downloading)
                ++progressReports;
        });
        QTest::mouseClick(openDialogs()[0]->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(screen.controller().selfUpdatePhase(), AppActionPhase::downloading);
        QTRY_VERIFY(progressReports > 3);
        settle();
        QVERIFY(openDialogs().isEmpty());
        QVERIFY(!screen.isSelfUpdateDialogOpen());
        QCOMPARE(screen.lastPromptedVersion(), QStringLiteral("9.9.0"));
        QTRY_VERIFY(screen.selfUpdateBanner()->progress()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(m_machine->exitCode.has_value(), 60000);
        QVERIFY(openDialogs().isEmpty());
    }

    void cardsInstallAndOpenTheProductPage() {
        writeRoutes("{\"/downloads/drennik/Drennik-Setup-1.3.0.exe\": {\"status\": 404}}");
        HomeScreen &screen = openScreen();
        waitForList();
        QTRY_COMPARE(openDialogs().size(), 1);
        QTest::mouseClick(openDialogs()[0]->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(openDialogs().isEmpty());

        AppCard *drennik = screen.appList()->cards()[1];
        QCOMPARE(drennik->row().entry.id(), QStringLiteral("drennik"));
        QTRY_COMPARE(drennik->actionButton()->config().label, QStringLiteral("Install"));
        QTest::mouseClick(drennik->actionButton(), Qt::LeftButton, {}, QPoint(10, drennik->actionButton()->height() / 2));
        QTRY_VERIFY_WITH_TIMEOUT(drennik->errorLabel()->isVisible(), 60000);
        QVERIFY(drennik->errorLabel()->text().contains(QLatin1String("404")));
        QCOMPARE(drennik->actionButton()->config().label, QStringLiteral("Install"));

        QTest::mouseClick(drennik->productButton(), Qt::LeftButton);
        QCOMPARE(m_opened, QList<QUrl>{QUrl(drennik->row().entry.productUrl())});
        QVERIFY(!m_opened[0].isEmpty());
    }

    void pullingTheListDownRefreshes() {
        HomeScreen &screen = openScreen();
        waitForList();
        QTRY_COMPARE(openDialogs().size(), 1);
        QTest::mouseClick(openDialogs()[0]->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(openDialogs().isEmpty());

        QWidget *viewport = screen.appList()->viewport();
        const auto pull = [&](int distance) {
            sendMouse(viewport, QEvent::MouseButtonPress, QPoint(300, 10), Qt::LeftButton);
            for (int y = 10; y <= 10 + distance; y += 10)
                sendMouse(viewport, QEvent::MouseMove, QPoint(300, y), Qt::LeftButton);
            sendMouse(viewport, QEvent::MouseButtonRelease, QPoint(300, 10 + distance), Qt::NoButton);
        };

        // Not far enough: nothing happens.
        pull(AppList::pullDistance - 20);
        settle();
        QVERIFY(!screen.controller().loading());
        QVERIFY(!screen.appList()->refreshIndicator()->isVisible());

        pull(AppList::pullDistance + 20);
        QVERIFY(screen.controller().loading());
        QVERIFY(screen.appList()->isPullRefreshing());
        QVERIFY(screen.appList()->refreshIndicator()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!screen.appList()->isPullRefreshing(), 60000);
        QVERIFY(!screen.controller().loading());
        QVERIFY(!screen.appList()->refreshIndicator()->isVisible());
    }
};

QTEST_MAIN(HomeScreenTest)
#include "tst_home_screen.moc"
