#include "core/errors.h"
#include "platform/freedesktop_notifier_linux.h"
#include "platform/preferences.h"
#include "services/update_notification_service.h"
#include "support/await_task.h"
#include "support/fake_notification_server.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace quendra;
using quendra::test::awaitTask;
using quendra::test::FakeNotificationServer;

namespace {

AppRelease hubRelease(const QString &version) {
    return AppRelease(version, QStringLiteral("https://quendra.example/downloads/quendra-core/Setup.exe"),
                      QStringLiteral("Setup.exe"), std::nullopt);
}

}  // namespace

class UpdateNotificationServiceTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;
    std::unique_ptr<FakeNotificationServer> m_server;
    QString m_preferencesFile;
    QStringList m_windowLog;
    int m_prompts = 0;

    std::unique_ptr<UpdateNotificationService> makeService(std::function<QString()> runningVersion = [] {
        return QStringLiteral("1.4.2");
    }) {
        UpdateNotificationService::WindowOperations window{
            [this]() -> QCoro::Task<> {
                m_windowLog << QStringLiteral("show");
                co_return;
            },
            [this]() -> QCoro::Task<> {
                m_windowLog << QStringLiteral("focus");
                co_return;
            }};
        return std::make_unique<UpdateNotificationService>(std::make_shared<FreedesktopNotifier>(),
                                                           std::make_shared<SettingsPreferences>(m_preferencesFile),
                                                           window, std::move(runningVersion));
    }

    std::optional<bool> storedMark(const QString &key) const {
        return SettingsPreferences(m_preferencesFile).boolValue(key);
    }

private Q_SLOTS:
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs a session bus: run under scripts/with-desktop-session.sh");
        QVERIFY(m_scratch.isValid());
        qputenv("XDG_DATA_HOME", m_scratch.filePath(QStringLiteral("data")).toUtf8());
        m_server = std::make_unique<FakeNotificationServer>();
        QVERIFY2(m_server->waitUntilOwned(), "org.freedesktop.Notifications stayed taken on the session bus");
    }

    void init() {
        m_preferencesFile = m_scratch.filePath(QStringLiteral("prefs-%1.ini").arg(QUuid::createUuid().toString(QUuid::Id128)));
        m_server->clearNotifications();
        m_server->setFailing(false);
        m_windowLog.clear();
        m_prompts = 0;
    }

    void appUpdateIsShownOncePerAppAndVersion() {
        auto service = makeService();
        awaitTask(service->initialize());
        awaitTask(service->notifyAppUpdateAvailable(QStringLiteral("brevanta"), QStringLiteral("Brevanta"), QStringLiteral("2.1.0")));

        QCOMPARE(m_server->notifications().size(), 1);
        const FakeNotificationServer::Notification shown = m_server->notifications().first();
        QCOMPARE(shown.appName, QStringLiteral("Quendra Core"));
        QCOMPARE(shown.summary, QStringLiteral("Brevanta update available"));
        QCOMPARE(shown.body, QStringLiteral("Version 2.1.0 is ready to install in Quendra Core."));
        QCOMPARE(shown.actions.value(0), QStringLiteral("default"));
        QCOMPARE(shown.actions.size(), 2);  // the click only, no buttons
        QCOMPARE(shown.hints.value(QStringLiteral("desktop-entry")).toString(), FreedesktopNotifier::desktopEntryName());
        QCOMPARE(QUuid(shown.hints.value(QStringLiteral("x-quendra-id")).toString()).version(), QUuid::Random);
        QVERIFY(!shown.hints.contains(QStringLiteral("suppress-sound")));
        QCOMPARE(storedMark(QStringLiteral("notified_app_update_brevanta_2.1.0")), std::optional<bool>(true));

        awaitTask(service->notifyAppUpdateAvailable(QStringLiteral("brevanta"), QStringLiteral("Brevanta"), QStringLiteral("2.1.0")));
        QCOMPARE(m_server->notifications().size(), 1);

        // A restart: a new service on the same store.
        service = makeService();
        awaitTask(service->initialize());
        awaitTask(service->notifyAppUpdateAvailable(QStringLiteral("brevanta"), QStringLiteral("Brevanta"), QStringLiteral("2.1.0")));
        QCOMPARE(m_server->notifications().size(), 1);

        awaitTask(service->notifyAppUpdateAvailable(QStringLiteral("drennik"), QStringLiteral("Drennik"), QStringLiteral("2.1.0")));
        awaitTask(service->notifyAppUpdateAvailable(QStringLiteral("brevanta"), QStringLiteral("Brevanta"), QStringLiteral("2.1.1")));
        QCOMPARE(m_server->notifications().size(), 3);
        QCOMPARE(m_server->notifications()[1].summary, QStringLiteral("Drennik update available"));
        QCOMPARE(m_server->notifications()[2].body, QStringLiteral("Version 2.1.1 is ready to install in Quendra Core."));
        QVERIFY(m_server->notifications()[1].hints.value(QStringLiteral("x-quendra-id")) !=
                m_server->notifications()[2].hints.value(QStringLiteral("x-quendra-id")));
    }

    // A server that announces "body-markup" reads the body as markup, and the versions in it come
    // from manifests: there they are written as text. A server that cannot say is treated alike.
    void bodiesAreMarkupOnlyAsText_data() {
        QTest::addColumn<QStringList>("capabilities");  // empty: GetCapabilities fails
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("appBody");
        QTest::addColumn<QString>("hubBody");
        const QStringList plain{QStringLiteral("actions"), QStringLiteral("body")};
        const QStringList markup{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
        const QString version = QStringLiteral("2.1.0<img src=\"file:///etc/x.png\"/>&amp;'");
        QTest::newRow("plain text server")
            << plain << version << "Version " + version + " is ready to install in Quendra Core."
            << "Version " + version + " is ready. You are on 1.4<b>.2. Click to open Quendra Core and update.";
        const QString escaped = QStringLiteral("2.1.0&lt;img src=&quot;file:///etc/x.png&quot;/&gt;&amp;amp;&#39;");
        QTest::newRow("markup server")
            << markup << version << "Version " + escaped + " is ready to install in Quendra Core."
            << "Version " + escaped + " is ready. You are on 1.4&lt;b&gt;.2. Click to open Quendra Core and update.";
        QTest::newRow("server that cannot tell")
            << QStringList() << version << "Version " + escaped + " is ready to install in Quendra Core."
            << "Version " + escaped + " is ready. You are on 1.4&lt;b&gt;.2. Click to open Quendra Core and update.";
        QTest::newRow("markup server, nothing to escape")
            << markup << "2.1.0" << "Version 2.1.0 is ready to install in Quendra Core."
            << "Version 2.1.0 is ready. You are on 1.4&lt;b&gt;.2. Click to open Quendra Core and update.";
    }
    void bodiesAreMarkupOnlyAsText() {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, version);
        QFETCH(QString, appBody);
        QFETCH(QString, hubBody);
        m_server->setCapabilities(capabilities.isEmpty() ? std::nullopt : std::optional(capabilities));
        const auto resetCapabilities = qScopeGuard([this] {
            m_server->setCapabilities(QStringList{QStringLiteral("actions"), QStringLiteral("body")});
        });
        auto service = makeService([] { return QStringLiteral("1.4<b>.2"); });
        awaitTask(service->initialize());
        awaitTask(service->notifyAppUpdateAvailable(QStringLiteral("brevanta"), QStringLiteral("Brev<b>anta"), version));
        awaitTask(service->handleSelfUpdateAvailable(hubRelease(version)));
        QCOMPARE(m_server->notifications().size(), 2);
        // The summary is plain text on every server.
        QCOMPARE(m_server->notifications()[0].summary, QStringLiteral("Brev<b>anta update available"));
        QCOMPARE(m_server->notifications()[0].body, appBody);
        QCOMPARE(m_server->notifications()[1].body, hubBody);
    }

    // A notification is shown but the mark that it was cannot be saved: nothing fails and the
    // caller learns why. The mark holds while the hub runs; after a restart the notification is
    // shown again.
    void markThatCannotBeSavedIsReported() {
        const QString blocker = m_scratch.filePath(QStringLiteral("prefs-blocker-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        m_preferencesFile = blocker + QStringLiteral("/prefs.ini");
        const QString notSaved = QStringLiteral("The preferences could not be saved.");
        for (const bool restart : {false, true}) {
            auto service = makeService();
            service->setSelfUpdatePrompt([this] { ++m_prompts; });
            awaitTask(service->initialize());
            const NotifyOutcome app = awaitTask(
                service->notifyAppUpdateAvailable(QStringLiteral("brevanta"), QStringLiteral("Brevanta"), QStringLiteral("2.1.0")));
            const NotifyOutcome hub = awaitTask(service->handleSelfUpdateAvailable(hubRelease(QStringLiteral("1.5.0"))));
            QCOMPARE(app.markNotSaved, notSaved);
            QCOMPARE(hub.markNotSaved, notSaved);
            QCOMPARE(m_server->notifications().size(), restart ? 4 : 2);
            QCOMPARE(m_prompts, restart ? 3 : 1);

            const NotifyOutcome again = awaitTask(
                service->notifyAppUpdateAvailable(QStringLiteral("brevanta"), QStringLiteral("Brevanta"), QStringLiteral("2.1.0")));
            awaitTask(service->handleSelfUpdateAvailable(hubRelease(QStringLiteral("1.5.0"))));
            QCOMPARE(again.markNotSaved, std::nullopt);
            QCOMPARE(m_server->notifications().size(), restart ? 4 : 2);
        }
        // Where the mark can be saved, nothing is reported.
        m_preferencesFile = m_scratch.filePath(QStringLiteral("prefs-%1.ini").arg(QUuid::createUuid().toString(QUuid::Id128)));
        auto service = makeService();
        awaitTask(service->initialize());
        QCOMPARE(awaitTask(service->notifyAppUpdateAvailable(QStringLiteral("brevanta"), QStringLiteral("Brevanta"),
                                                             QStringLiteral("2.1.0"))).markNotSaved,
                 std::nullopt);
    }

    void nothingHappensBeforeInitialize() {
        auto service = makeService();
        service->setSelfUpdatePrompt([this] { ++m_prompts; });
        awaitTask(service->notifyAppUpdateAvailable(QStringLiteral("brevanta"), QStringLiteral("Brevanta"), QStringLiteral("2.1.0")));
        awaitTask(service->handleSelfUpdateAvailable(hubRelease(QStringLiteral("1.5.0"))));
        QVERIFY(m_server->notifications().isEmpty());
        QCOMPARE(m_prompts, 0);
        QVERIFY(!storedMark(QStringLiteral("notified_app_update_brevanta_2.1.0")));
        QVERIFY(!storedMark(QStringLiteral("notified_self_update_1.5.0")));
    }

    void initializeCreatesTheDesktopEntryOnce() {
        QFile::remove(FreedesktopNotifier::desktopEntryPath());
        auto service = makeService();
        awaitTask(service->initialize());
        QVERIFY(service->isInitialized());
        QFile entry(FreedesktopNotifier::desktopEntryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
        QVERIFY(text.contains(QStringLiteral("Name=Quendra Core\n")));
        QVERIFY(text.contains(QStringLiteral("Exec=\"%1\"\n").arg(QCoreApplication::applicationFilePath())));
        entry.close();

        QFile::remove(FreedesktopNotifier::desktopEntryPath());
        awaitTask(service->initialize());
        QVERIFY(!QFile::exists(FreedesktopNotifier::desktopEntryPath()));
    }

    // A desktop that cannot show notifications changes nothing for the caller: nothing is shown,
    // nothing is marked as shown, and the home screen is still asked to offer the hub update.
    void refusedSetUpShowsNothingAndMarksNothing() {
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const QString blocker = m_scratch.filePath(QStringLiteral("not-a-folder"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        qputenv("XDG_DATA_HOME", blocker.toUtf8());
        auto service = makeService();
        service->setSelfUpdatePrompt([this] { ++m_prompts; });
        awaitTask(service->initialize());
        qputenv("XDG_DATA_HOME", dataHome);

        QVERIFY(service->isInitialized());
        awaitTask(service->notifyAppUpdateAvailable(QStringLiteral("brevanta"), QStringLiteral("Brevanta"),
                                                    QStringLiteral("2.1.0")));
        awaitTask(service->handleSelfUpdateAvailable(hubRelease(QStringLiteral("1.5.0"))));
        QVERIFY(m_server->notifications().isEmpty());
        QCOMPARE(m_prompts, 1);
        QVERIFY(!storedMark(QStringLiteral("notified_app_update_brevanta_2.1.0")));
        QVERIFY(!storedMark(QStringLiteral("notified_self_update_1.5.0")));
    }

    void failedShowIsTriedAgainNextTime() {
        auto service = makeService();
        service->setSelfUpdatePrompt([this] { ++m_prompts; });
        awaitTask(service->initialize());
        m_server->setFailing(true);
        awaitTask(service->handleSelfUpdateAvailable(hubRelease(QStringLiteral("1.5.0"))));
        awaitTask(service->notifyAppUpdateAvailable(QStringLiteral("brevanta"), QStringLiteral("Brevanta"),
                                                    QStringLiteral("2.1.0")));
        QCOMPARE(m_prompts, 1);
        QVERIFY(!storedMark(QStringLiteral("notified_self_update_1.5.0")));
        QVERIFY(!storedMark(QStringLiteral("notified_app_update_brevanta_2.1.0")));

        m_server->setFailing(false);
        awaitTask(service->handleSelfUpdateAvailable(hubRelease(QStringLiteral("1.5.0"))));
        awaitTask(service->notifyAppUpdateAvailable(QStringLiteral("brevanta"), QStringLiteral("Brevanta"),
                                                    QStringLiteral("2.1.0")));
        QCOMPARE(m_server->notifications().size(), 2);
        QCOMPARE(m_prompts, 2);
        QVERIFY(storedMark(QStringLiteral("notified_self_update_1.5.0")));
        QVERIFY(storedMark(QStringLiteral("notified_app_update_brevanta_2.1.0")));
    }

    void hubUpdateIsShownOnceAndPromptsEveryTime() {
        // The running version comes from the program's version service, not loaded in a test.
        auto service = makeService({});
        service->setSelfUpdatePrompt([this] { ++m_prompts; });
        awaitTask(service->initialize());
        awaitTask(service->handleSelfUpdateAvailable(hubRelease(QStringLiteral("1.5.0"))));
        QCOMPARE(m_server->notifications().size(), 1);
        QCOMPARE(m_server->notifications().first().appName, QStringLiteral("Quendra Core"));
        QCOMPARE(m_server->notifications().first().summary, QStringLiteral("Quendra Core update available"));
        QCOMPARE(m_server->notifications().first().body,
                 QStringLiteral("Version 1.5.0 is ready. You are on 0.0.0. Click to open Quendra Core and update."));
        QCOMPARE(m_prompts, 1);
        QCOMPARE(storedMark(QStringLiteral("notified_self_update_1.5.0")), std::optional<bool>(true));

        awaitTask(service->handleSelfUpdateAvailable(hubRelease(QStringLiteral("1.5.0"))));
        QCOMPARE(m_server->notifications().size(), 1);
        QCOMPARE(m_prompts, 2);

        service->clearSelfUpdatePrompt();
        awaitTask(service->handleSelfUpdateAvailable(hubRelease(QStringLiteral("1.5.0"))));
        QCOMPARE(m_prompts, 2);
    }

    void clickingBringsTheWindowForward() {
        auto service = makeService();
        QStringList order;
        service->setSelfUpdatePrompt([&] { order << QStringLiteral("prompt"); });
        awaitTask(service->initialize());
        awaitTask(service->notifyAppUpdateAvailable(QStringLiteral("brevanta"), QStringLiteral("Brevanta"), QStringLiteral("2.1.0")));
        awaitTask(service->handleSelfUpdateAvailable(hubRelease(QStringLiteral("1.5.0"))));
        QCOMPARE(order, QStringList{"prompt"});  // from the handling itself
        const uint appId = m_server->notifications()[0].id;
        const uint hubId = m_server->notifications()[1].id;
        order.clear();

        m_server->click(appId);
        QTRY_COMPARE(m_windowLog, QStringList({"show", "focus"}));
        QCoreApplication::processEvents();
        QVERIFY(order.isEmpty());

        m_windowLog.clear();
        service->setSelfUpdatePrompt([&] { order << m_windowLog.join(u'+') + QStringLiteral(" then prompt"); });
        m_server->click(hubId);
        QTRY_COMPARE(order, QStringList{"show+focus then prompt"});
    }

    void clickAfterTheHomeScreenClosedOnlyShowsTheWindow() {
        auto service = makeService();
        service->setSelfUpdatePrompt([this] { ++m_prompts; });
        awaitTask(service->initialize());
        awaitTask(service->handleSelfUpdateAvailable(hubRelease(QStringLiteral("1.6.0"))));
        QCOMPARE(m_prompts, 1);
        service->clearSelfUpdatePrompt();
        m_server->click(m_server->notifications().first().id);
        QTRY_COMPARE(m_windowLog, QStringList({"show", "focus"}));
        QCoreApplication::processEvents();
        QCOMPARE(m_prompts, 1);
    }
};

QTEST_GUILESS_MAIN(UpdateNotificationServiceTest)
#include "tst_update_notification_service.moc"
