// Every fault the hub must survive, one row each, against the real parts: the vendor site
// stand-in (made slow, broken or gone through its routes), the Windows stand-ins (missing or never
// ending), real installers, real files, a real session bus. Each row checks what the user sees
// (the list's verdicts, the row's error, the controller's error, the built-in list notice, the
// hub update banner, the message bar) and that nothing is lost or left half done (no partial
// installer, no preference or token written in part, the hub not ended).
//
// The test runs on a session bus of its own on which nothing is started on demand, so the secret
// store and the notification server are there only when a row starts them.

#include "controllers/quendra_core_controller.h"
#include "core/site.h"
#include "platform/credential_store.h"
#include "platform/freedesktop_notifier_linux.h"
#include "platform/keyring_helper_store_linux.h"
#include "platform/machine.h"
#include "platform/preferences.h"
#include "services/catalog_service.h"
#include "services/download_resume.h"
#include "services/installed_version_service.h"
#include "services/installer_service.h"
#include "services/quendra_auth_service.h"
#include "services/quendra_graphql.h"
#include "services/update_notification_service.h"
#include "support/await_task.h"
#include "support/demo_world.h"
#include "support/fake_notification_server.h"
#include "support/recording_machine.h"
#include "support/test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace quendra;
using namespace std::chrono_literals;
using quendra::test::awaitTask;
using quendra::test::DemoWorld;
using quendra::test::FakeNotificationServer;
using quendra::test::VendorSite;

namespace {

const QString kRunningHub = QStringLiteral("1.4.2");
const QString kDrennikInstaller = QStringLiteral("downloads/drennik/Drennik-Setup-1.3.0.exe");
const QString kHubInstaller = QStringLiteral("downloads/quendra-core/QuendraCore-Setup-9.9.0.exe");
const QString kBrevantaInstaller = QStringLiteral("downloads/brevanta/Brevanta-Setup-2.1.0.exe");
// The list as the demo world shows it when all is well.
const QString kHealthyRows = QStringLiteral(
    "rows: brevanta=updateAvailable drennik=notInstalled solvary=upToDate tessaly=notInstalled ostrel=unknown "
    "kalmora=unknown");
// The built-in list, with every manifest out of reach.
const QString kBuiltInRowsOffline = QStringLiteral("rows: brevanta=upToDate drennik=unknown solvery=unknown");
const QString kBanner = QStringLiteral("banner: Quendra Core 9.9.0 is available (you have 1.4.2).");
const QString kNotice = QStringLiteral("notice");
// The error of a body the site cut short (a reset or an early close): Qt tells it as the
// connection closed, or the body just ends short of its announced length; which of the two a run
// meets depends on timing. A pattern, as "~" starts one in the expected texts.
const QString kCutShort = QStringLiteral("~(Connection closed|The download ended before the whole installer arrived\\.)");

// Whether the texts shown are the ones expected; an expected text that starts with "~" is a
// pattern the whole text must match.
bool shownAs(const QStringList &shown, const QStringList &seen) {
    if (shown.size() != seen.size())
        return false;
    for (qsizetype i = 0; i < seen.size(); ++i) {
        const bool same = seen[i].startsWith(u'~')
                              ? QRegularExpression(QRegularExpression::anchoredPattern(seen[i].mid(1))).match(shown[i]).hasMatch()
                              : shown[i] == seen[i];
        if (!same)
            return false;
    }
    return true;
}

// Time-outs of the rows that stall: long enough for a loaded machine, far below the stalls.
constexpr auto kShortTimeout = 1000ms;
constexpr int kStallMs = 2500;
constexpr auto kProbeTimeLimit = 300ms;
// The probes' time limit in the rows where a program never ends, and what a whole refresh may take
// there: once a program has hung it is not started again, where 24 hung registry probes took
// 24 time limits.
constexpr auto kHangTimeLimit = 1000ms;
constexpr auto kHungRefreshBound = 15s;

const char *stateName(InstallState state) {
    switch (state) {
    case InstallState::notInstalled: return "notInstalled";
    case InstallState::upToDate: return "upToDate";
    case InstallState::updateAvailable: return "updateAvailable";
    case InstallState::unknown: return "unknown";
    }
    return "?";
}

QString routeFor(const QString &path, const QString &options) {
    return QStringLiteral("{\"/%1\": %2}").arg(path, options);
}

// A folder for PATH with the Windows stand-ins that are wanted: "reg" and "powershell" linked to
// the real ones, or made to never end; a missing name is not there at all.
void makeProbeFolder(const QString &folder, const QString &reg, const QString &powershell) {
    QDir().mkpath(folder);
    for (const auto &[name, kind] : {std::pair{QStringLiteral("reg"), reg}, std::pair{QStringLiteral("powershell"), powershell}}) {
        const QString path = folder + u'/' + name;
        if (kind == QLatin1String("real")) {
            QVERIFY(QFile::link(test::winemuBinDir() + u'/' + name, path));
        } else if (kind == QLatin1String("hangs")) {
            // Each start leaves its process id in a file beside it.
            writeFile(path, "#!/bin/sh\necho $$ >> \"$0.started\"\nexec sleep 600\n");
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
    }
}

// How a release's installer is made, as the demo world makes it: Drennik per user, Brevanta for
// all users (installed in 2.0.0 by the demo), the hub itself per user. `version` may hold %1 for
// the exit code; the installer is published as FILE-Setup-VERSION.exe.
struct Release {
    QString app, name, key, scope, installDir, exe, version, file;
};
const Release kDrennik{"drennik", "Drennik", "Drennik_is1", "user", "Drennik", "Drennik.exe", "1.3.%1", "Drennik"};
const Release kBrevanta{"brevanta", "Brevanta", "{3E7A9C21-5B4D-4F8E-A1C6-0D92B7E54F13}_is1", "machine", "Brevanta",
                        "Brevanta.exe", "2.1.%1", "Brevanta"};
const Release kHub{"quendra-core", "Quendra Core", "{D4A7E2B9-6C13-4F58-8B0E-95C1F7A3E620}_is1", "user", "Quendra Core",
                   "quendra_core_app.exe", "9.9.0", "QuendraCore"};

// A Secret Service (gnome-keyring-daemon) on the test's own bus, keeping its keyring in a folder
// of its own; a row starts it, ends it as a crash would, and starts it again on the same keyring.
class SecretStore {
public:
    explicit SecretStore(QString folder) : m_folder(std::move(folder)) {}
    ~SecretStore() { (void)stop(); }
    SecretStore(const SecretStore &) = delete;
    SecretStore &operator=(const SecretStore &) = delete;

    bool start() {
        m_daemon = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_folder);
        m_daemon->setProcessEnvironment(environment);
        m_daemon->setProcessChannelMode(QProcess::MergedChannels);
        m_daemon->start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_daemon->waitForStarted(10000))
            return false;
        // The password creates the login keyring on the first start and unlocks it afterwards.
        m_daemon->write("faults-keyring");
        m_daemon->closeWriteChannel();
        return QTest::qWaitFor([] { return running(); }, 20000);
    }

    // True once the store has left the bus.
    bool stop() {
        if (m_daemon && m_daemon->state() != QProcess::NotRunning) {
            m_daemon->kill();
            m_daemon->waitForFinished(10000);
        }
        return QTest::qWaitFor([] { return !running(); }, 10000);
    }

    static bool running() {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
    }

    // Every item the store holds, asked through the Secret Service's own interface (no
    // attributes match every item); one line saying so when the store does not answer.
    static QStringList items() {
        QDBusMessage search = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                             QStringLiteral("/org/freedesktop/secrets"),
                                                             QStringLiteral("org.freedesktop.Secret.Service"),
                                                             QStringLiteral("SearchItems"));
        qDBusRegisterMetaType<QMap<QString, QString>>();
        search << QVariant::fromValue(QMap<QString, QString>());
        const QDBusMessage reply = QDBusConnection::sessionBus().call(search, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
            return {QStringLiteral("no answer from the secret store: ") + reply.errorMessage()};
        QStringList paths;
        for (const QVariant &list : reply.arguments()) {
            for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(list))
                paths << path.path();
        }
        return paths;
    }

private:
    QString m_folder;
    std::unique_ptr<QProcess> m_daemon;
};

}  // namespace

class FaultsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;
    std::unique_ptr<DemoWorld> m_world;
    QByteArray m_pathWithoutStandIns;
    QByteArray m_registry;
    QByteArray m_drennikManifest;
    QByteArray m_drennikInstaller;
    QByteArray m_brevantaManifest;
    QByteArray m_brevantaInstaller;
    QByteArray m_hubManifest;
    QByteArray m_hubInstaller;

    // Per row.
    QString m_downloads;
    QString m_preferences;
    std::unique_ptr<UpdateNotificationService> m_notifications;
    std::shared_ptr<test::RecordingMachine> m_machine;
    std::shared_ptr<RizavurAdirController> m_controller;
    std::unique_ptr<VendorSite> m_ownSite;
    QStringList m_messages;
    DownloadPolicy m_downloadPolicy;

    QString siteFile(const QString &relative) const { return m_world->siteContentDir() + u'/' + relative; }
    QString registryFile() const { return m_world->machineDir() + QStringLiteral("/registry.txt"); }
    QString drennikFolder() const { return m_world->localAppData() + QStringLiteral("/Programs/Drennik"); }

    void setRoutes(const QString &json) { m_world->site().writeFile(QStringLiteral("_routes.json"), json.toUtf8()); }

    RizavurAdirController &makeController(const QString &siteUrl, std::chrono::milliseconds timeout,
                                          std::shared_ptr<Machine> detectionMachine) {
        RizavurAdirController::Parts parts;
        parts.catalogService = std::make_shared<CatalogService>(timeout, siteUrl, [] { return kRunningHub; });
        parts.installedVersionService = std::make_shared<InstalledVersionService>(std::move(detectionMachine));
        parts.installerService = std::make_shared<InstallerService>(m_machine, timeout, m_downloads, m_downloadPolicy);
        parts.notifications = m_notifications.get();
        parts.runningVersion = [] { return kRunningHub; };
        parts.vendorHost = site::vendorHost();
        parts.installPause = 10ms;
        m_controller = RizavurAdirController::create(std::move(parts));
        connect(m_controller.get(), &RizavurAdirController::message, this, [this](const QString &text) { m_messages << text; });
        return *m_controller;
    }

    // What the user sees: the home screen's texts and the list's verdicts, and the texts on the
    // rows (the one an action ran on included, which a refresh may have replaced since).
    QStringList view(const std::shared_ptr<AppRowState> &actionRow = nullptr) const {
        const RizavurAdirController &c = *m_controller;
        QStringList seen;
        if (c.error())
            seen << QStringLiteral("error: ") + *c.error();
        if (c.catalogNotice())
            seen << kNotice;
        if (const auto banner = c.selfUpdateNotice())
            seen << QStringLiteral("banner: ") + *banner;
        if (c.selfUpdateError())
            seen << QStringLiteral("hub update: ") + *c.selfUpdateError();
        QStringList rows;
        for (const auto &row : c.rows()) {
            rows << row->entry.id() + u'=' + QLatin1String(stateName(row->status.state));
            if (row->error)
                seen << row->entry.id() + QStringLiteral(": ") + *row->error;
        }
        if (actionRow && actionRow->error && !c.rows().contains(actionRow))
            seen << actionRow->entry.id() + QStringLiteral(": ") + *actionRow->error;
        seen << QStringLiteral("rows: ") + rows.join(u' ');
        for (const QString &message : m_messages)
            seen << QStringLiteral("message: ") + message;
        return seen;
    }

    // The hub's credential store on Linux: its keyring program, under a service name of the row's own.
    static std::shared_ptr<CredentialStore> keyringStore() {
        return std::make_shared<KeyringHelperCredentialStore>(QStringLiteral(QUENDRA_KEYRING_PROGRAM),
                                                              QUuid::createUuid().toString(QUuid::WithoutBraces));
    }

    // Keys of the preferences file as written on disk.
    QStringList preferenceKeys() const {
        QSettings settings(m_preferences, QSettings::IniFormat);
        return settings.allKeys();
    }

    std::unique_ptr<UpdateNotificationService> makeNotifications() const {
        return std::make_unique<UpdateNotificationService>(
            std::make_shared<FreedesktopNotifier>(), std::make_shared<SettingsPreferences>(m_preferences),
            UpdateNotificationService::WindowOperations{[]() -> QCoro::Task<> { co_return; },
                                                        []() -> QCoro::Task<> { co_return; }},
            [] { return kRunningHub; });
    }

    // Publishes a release of `release` whose installer ends with exit code `code`.
    void publishExitingWith(const Release &release, int code) {
        const QString version = release.version.contains(QLatin1String("%1")) ? release.version.arg(code) : release.version;
        const QString folder = m_scratch.filePath(QStringLiteral("exit-%1").arg(code));
        QVERIFY(QDir().mkpath(folder));
        const QString installer = folder + QStringLiteral("/%1-Setup-%2.exe").arg(release.file, version);
        QProcess maker;
        maker.start(test::winemuBinDir() + QStringLiteral("/winemu-make-installer"),
                    {"--out", installer, "--name", release.name, "--version", version, "--key", release.key, "--scope",
                     release.scope, "--install-dir", release.installDir, "--exe", release.exe, "--exit-code",
                     QString::number(code)});
        QVERIFY(maker.waitForFinished(30000));
        QCOMPARE(maker.exitCode(), 0);
        QProcess publisher;
        publisher.setProcessChannelMode(QProcess::MergedChannels);
        publisher.start(QStringLiteral("node"), {VendorSite::sourceDir() + QStringLiteral("/src/publish.js"), "--content",
                                                 m_world->siteContentDir(), "--app", release.app, "--version", version,
                                                 "--installer", installer, "--no-catalog"});
        QVERIFY(publisher.waitForFinished(30000));
        QVERIFY2(publisher.exitCode() == 0, publisher.readAll().constData());
    }

    // Every file under a folder with its content, to see that nothing in it changed.
    static QMap<QString, QByteArray> filesUnder(const QString &folder) {
        QMap<QString, QByteArray> files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(QDir(folder).relativeFilePath(path), readFile(path));
        }
        return files;
    }

    QMap<QString, QVariant> preferences() const {
        QSettings settings(m_preferences, QSettings::IniFormat);
        QMap<QString, QVariant> values;
        for (const QString &key : settings.allKeys())
            values.insert(key, settings.value(key));
        return values;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_scratch.isValid());
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus of its own");
        QVERIFY2(!QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")),
                 "a secret store runs on the test's own bus");
        qputenv("XDG_DATA_HOME", m_scratch.filePath(QStringLiteral("data")).toUtf8());
        const QByteArray path = qgetenv("PATH");
        m_world = std::make_unique<DemoWorld>();
        m_pathWithoutStandIns = path;
        m_registry = readFile(registryFile());
        m_drennikManifest = readFile(siteFile(QStringLiteral("downloads/drennik/latest.json")));
        m_drennikInstaller = readFile(siteFile(kDrennikInstaller));
        QVERIFY(!m_registry.isEmpty() && !m_drennikManifest.isEmpty() && !m_drennikInstaller.isEmpty());
        m_brevantaManifest = readFile(siteFile(QStringLiteral("downloads/brevanta/latest.json")));
        m_brevantaInstaller = readFile(siteFile(kBrevantaInstaller));
        m_hubManifest = readFile(siteFile(QStringLiteral("downloads/quendra-core/latest.json")));
        m_hubInstaller = readFile(siteFile(kHubInstaller));
        QVERIFY(!m_brevantaManifest.isEmpty() && !m_brevantaInstaller.isEmpty() && !m_hubManifest.isEmpty() &&
                !m_hubInstaller.isEmpty());
    }

    void init() {
        // The world as the demo made it: no routes, Drennik not installed, its release as published.
        setRoutes(QStringLiteral("{}"));
        writeFile(registryFile(), m_registry);
        QDir(drennikFolder()).removeRecursively();
        writeFile(siteFile(QStringLiteral("downloads/drennik/latest.json")), m_drennikManifest);
        writeFile(siteFile(kDrennikInstaller), m_drennikInstaller);
        QVERIFY(QFile::setPermissions(siteFile(kDrennikInstaller), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                   QFileDevice::ExeOwner | QFileDevice::ReadOther));
        writeFile(siteFile(QStringLiteral("downloads/brevanta/latest.json")), m_brevantaManifest);
        writeFile(siteFile(kBrevantaInstaller), m_brevantaInstaller);
        writeFile(siteFile(QStringLiteral("downloads/quendra-core/latest.json")), m_hubManifest);
        writeFile(siteFile(kHubInstaller), m_hubInstaller);
        const QString id = QUuid::createUuid().toString(QUuid::Id128);
        m_downloads = m_scratch.filePath(QStringLiteral("downloads-") + id);
        m_preferences = m_scratch.filePath(QStringLiteral("prefs-%1.ini").arg(id));
        m_machine = std::make_shared<test::RecordingMachine>();
        m_messages.clear();
        // Retries as the hub makes them, only with short pauses.
        m_downloadPolicy = DownloadPolicy{};
        m_downloadPolicy.retryDelays = {10ms, 40ms};
        m_notifications = makeNotifications();
    }

    void cleanup() {
        if (m_controller) {
            m_controller->dispose();
            const std::weak_ptr<RizavurAdirController> weak = m_controller;
            m_controller.reset();
            QTRY_VERIFY_WITH_TIMEOUT(weak.expired(), 30000);
        }
        m_notifications.reset();
        m_ownSite.reset();
        qputenv("PATH", test::winemuBinDir().toUtf8() + ':' + m_pathWithoutStandIns);
    }

    void cleanupTestCase() { m_world.reset(); }

    // Faults met by a refresh or by an install or update of Drennik (a self-update for "hub").
    void faults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("action");  // "refresh", "install" or "hub"
        QTest::addColumn<QStringList>("seen");
        QTest::addColumn<QStringList>("downloads");  // files left in the downloads folder

        const QString drennikFile = QStringLiteral("Drennik-Setup-1.3.0.exe");
        const QStringList healthy{kBanner, kHealthyRows};
        // A text starting with "~" is a pattern for the whole line.
        const auto withRowError = [&](const QString &text) {
            const QString line = text.startsWith(u'~') ? QStringLiteral("~drennik: ") + text.mid(1) : QStringLiteral("drennik: ") + text;
            return QStringList{kBanner, line, kHealthyRows};
        };
        const QString failedInstall = QStringLiteral("drennik: Installer failed (exit code %1).");

        // The site.
        QTest::newRow("site down, refresh") << "site down" << "refresh" << QStringList{kNotice, kBuiltInRowsOffline} << QStringList{};
        QTest::newRow("site down, install")
            << "site down" << "install" << withRowError(QStringLiteral("Connection refused")) << QStringList{};
        QTest::newRow("catalog stalls past its time-out")
            << "stall downloads/quendra-core/catalog.json" << "refresh"
            << QStringList{kNotice, kBanner, QStringLiteral("rows: brevanta=updateAvailable drennik=notInstalled solvery=unknown")}
            << QStringList{};
        QTest::newRow("hub manifest stalls past its time-out")
            << "stall downloads/quendra-core/latest.json" << "refresh" << QStringList{kHealthyRows} << QStringList{};
        QTest::newRow("app manifest stalls past its time-out")
            << "stall downloads/brevanta/latest.json" << "refresh"
            << QStringList{kBanner, QString(kHealthyRows).replace("brevanta=updateAvailable", "brevanta=upToDate")}
            << QStringList{};
        QTest::newRow("size probe stalls past its time-out: the download's own size is used")
            << "stall the size probe" << "install"
            << QStringList{kBanner, QString(kHealthyRows).replace("drennik=notInstalled", "drennik=upToDate")}
            << QStringList{drennikFile};
        QTest::newRow("connection dropped mid-body")
            << "route {\"dropAfter\": 300000}" << "install" << withRowError(kCutShort) << QStringList{};
        QTest::newRow("body shorter than announced")
            << "route {\"shortBy\": 1000}" << "install"
            << withRowError(kCutShort) << QStringList{};

        // Each kind of request answered 404 or 500.
        for (const int status : {404, 500}) {
            const QString code = QString::number(status);
            QTest::addRow("catalog answers %d", status)
                << "status downloads/quendra-core/catalog.json " + code << "refresh"
                << QStringList{kNotice, kBanner, QStringLiteral("rows: brevanta=updateAvailable drennik=notInstalled solvery=unknown")}
                << QStringList{};
            QTest::addRow("hub manifest answers %d", status)
                << "status downloads/quendra-core/latest.json " + code << "refresh" << QStringList{kHealthyRows} << QStringList{};
            QTest::addRow("app manifest answers %d", status)
                << "status downloads/brevanta/latest.json " + code << "refresh"
                << QStringList{kBanner, QString(kHealthyRows).replace("brevanta=updateAvailable", "brevanta=upToDate")}
                << QStringList{};
            QTest::addRow("size probe answers %d: the download's own size is used", status)
                << "head " + code << "install"
                << QStringList{kBanner, QString(kHealthyRows).replace("drennik=notInstalled", "drennik=upToDate")}
                << QStringList{drennikFile};
            QTest::addRow("installer answers %d", status)
                << "status " + kDrennikInstaller + u' ' + code << "install"
                << withRowError(QStringLiteral("Download failed (%1)").arg(status)) << QStringList{};
            QTest::addRow("hub installer answers %d", status)
                << "status " + kHubInstaller + u' ' + code << "hub"
                << QStringList{kBanner, QStringLiteral("hub update: Download failed (%1)").arg(status), kHealthyRows}
                << QStringList{};
        }

        // The installer and the disk.
        QTest::newRow("digest mismatch")
            << "tampered installer" << "install" << withRowError(QStringLiteral("Checksum mismatch for Drennik-Setup-1.3.0.exe."))
            << QStringList{};
        for (int code = 1; code <= 8; ++code) {
            QTest::addRow("installer exit code %d", code)
                << "exit " + QString::number(code) << "install"
                << QStringList{kBanner, failedInstall.arg(code), kHealthyRows}
                << QStringList{QStringLiteral("Drennik-Setup-1.3.%1.exe").arg(code)};
        }
        QTest::newRow("installer gone between download and run")
            << "installer removed" << "install" << withRowError(QStringLiteral("Installer file not found.")) << QStringList{};
        QTest::newRow("downloads folder cannot be made")
            << "downloads unwritable" << "install" << withRowError(QStringLiteral("The downloads folder could not be created."))
            << QStringList{};
        // On a full disk (a small file system where it can be mounted here).
        const QString noSpace = QStringLiteral("Not enough disk space to download Drennik-Setup-1.3.0.exe.");
        QTest::newRow("disk full, size announced") << "disk full" << "install" << withRowError(noSpace) << QStringList{};
        QTest::newRow("disk full, size unknown: it fills while writing")
            << "disk full, chunked" << "install" << withRowError(noSpace) << QStringList{};

        // The machine's programs and the desktop.
        // A probe that could not run is no evidence: the entries it would have found are unknown
        // (nothing is notified for them), or keep what an earlier refresh found.
        const QString regNotRun = QString(kHealthyRows)
                                      .replace("solvary=upToDate", "solvary=unknown")
                                      .replace("tessaly=notInstalled", "tessaly=unknown");
        // Brevanta is found by its folder too, Drennik (installed in these rows) by its folder only.
        const QString noneRun = QString(regNotRun)
                                    .replace("brevanta=updateAvailable", "brevanta=unknown")
                                    .replace("drennik=notInstalled", "drennik=unknown");
        QTest::newRow("reg missing")
            << "probes reg=missing powershell=real" << "refresh"
            << QStringList{kBanner, regNotRun,
                           QStringLiteral("message: Could not start reg, so some installed versions may be unknown.")}
            << QStringList{};
        QTest::newRow("powershell missing")
            << "probes reg=real powershell=missing" << "refresh"
            << QStringList{kBanner, QString(kHealthyRows).replace("drennik=notInstalled", "drennik=unknown"),
                           QStringLiteral("message: Could not start powershell, so some installed versions may be unknown.")}
            << QStringList{};
        QTest::newRow("powershell missing after a refresh that read the version")
            << "probes reg=real powershell=missing, after a good refresh" << "refresh"
            << QStringList{kBanner, QString(kHealthyRows).replace("drennik=notInstalled", "drennik=upToDate"),
                           QStringLiteral("message: Could not start powershell, so some installed versions may be unknown.")}
            << QStringList{};
        QTest::newRow("reg and powershell missing")
            << "probes reg=missing powershell=missing" << "refresh"
            << QStringList{kBanner, noneRun,
                           QStringLiteral("message: Could not start reg and powershell, so some installed versions may be unknown.")}
            << QStringList{};
        QTest::newRow("reg never ends")
            << "probes reg=hangs powershell=real" << "refresh"
            << QStringList{kBanner, regNotRun,
                           QStringLiteral("message: reg did not answer in time, so some installed versions may be unknown.")}
            << QStringList{};
        QTest::newRow("powershell never ends")
            << "probes reg=real powershell=hangs" << "refresh"
            << QStringList{kBanner, QString(kHealthyRows).replace("drennik=notInstalled", "drennik=unknown"),
                           QStringLiteral("message: powershell did not answer in time, so some installed versions may be unknown.")}
            << QStringList{};
        QTest::newRow("reg missing and powershell never ends")
            << "probes reg=missing powershell=hangs" << "refresh"
            << QStringList{kBanner, noneRun,
                           QStringLiteral("message: Could not start reg, and powershell did not answer in time, so some "
                                          "installed versions may be unknown.")}
            << QStringList{};
        // A notification shown whose mark cannot be saved: the refresh goes on, and says so once.
        QTest::newRow("notification marks cannot be saved")
            << "marks unsaved" << "refresh"
            << QStringList{kBanner, kHealthyRows,
                           QStringLiteral("message: The preferences could not be saved. Update notifications may be shown again.")}
            << QStringList{};
        QTest::newRow("notification server gone") << "notifications gone" << "refresh" << healthy << QStringList{};

        // The same download and installer faults met by an update of Brevanta, installed in 2.0.0:
        // it stays installed as it was (checked in faults()).
        const auto withUpdateError = [&](const QString &text) {
            const QString line = text.startsWith(u'~') ? QStringLiteral("~brevanta: ") + text.mid(1) : QStringLiteral("brevanta: ") + text;
            return QStringList{kBanner, line, kHealthyRows};
        };
        QTest::newRow("update: site down") << "site down" << "update" << withUpdateError(QStringLiteral("Connection refused"))
                                           << QStringList{};
        QTest::newRow("update: connection dropped mid-body")
            << "route {\"dropAfter\": 300000}" << "update" << withUpdateError(kCutShort) << QStringList{};
        QTest::newRow("update: body shorter than announced")
            << "route {\"shortBy\": 1000}" << "update" << withUpdateError(kCutShort) << QStringList{};
        for (const int status : {404, 500})
            QTest::addRow("update: installer answers %d", status)
                << "status " + kBrevantaInstaller + u' ' + QString::number(status) << "update"
                << withUpdateError(QStringLiteral("Download failed (%1)").arg(status)) << QStringList{};
        QTest::newRow("update: digest mismatch")
            << "tampered installer" << "update" << withUpdateError(QStringLiteral("Checksum mismatch for Brevanta-Setup-2.1.0.exe."))
            << QStringList{};
        for (int code = 1; code <= 8; ++code)
            QTest::addRow("update: installer exit code %d", code)
                << "exit " + QString::number(code) << "update"
                << QStringList{kBanner, QStringLiteral("brevanta: Installer failed (exit code %1).").arg(code), kHealthyRows}
                << QStringList{QStringLiteral("Brevanta-Setup-2.1.%1.exe").arg(code)};
        QTest::newRow("update: installer gone between download and run")
            << "installer removed" << "update" << withUpdateError(QStringLiteral("Installer file not found.")) << QStringList{};
        QTest::newRow("update: downloads folder cannot be made")
            << "downloads unwritable" << "update" << withUpdateError(QStringLiteral("The downloads folder could not be created."))
            << QStringList{};
        QTest::newRow("update: disk full, size announced")
            << "disk full" << "update" << withUpdateError(QStringLiteral("Not enough disk space to download Brevanta-Setup-2.1.0.exe."))
            << QStringList{};

        // The hub's own installer ends with an error: the hub keeps running, nothing is started,
        // and the downloaded installer stays for the next try.
        for (const int code : {1, 4})
            QTest::addRow("hub installer exit code %d", code)
                << "hub exit " + QString::number(code) << "hub"
                << QStringList{kBanner, QStringLiteral("hub update: Update installer failed (exit code %1).").arg(code), kHealthyRows}
                << QStringList{QStringLiteral("QuendraCore-Setup-9.9.0.exe")};
    }

    void faults() {
        QFETCH(QString, fault);
        QFETCH(QString, action);
        QFETCH(QStringList, seen);
        QFETCH(QStringList, downloads);

        QString siteUrl = m_world->site().url();
        std::chrono::milliseconds timeout = 12s;
        std::shared_ptr<Machine> detection = systemMachine();
        std::unique_ptr<FakeNotificationServer> notificationServer;
        std::function<void(RizavurAdirController &)> beforeAction;
        std::function<void(RizavurAdirController &)> beforeRefresh;
        QString probeFolder;
        // The app an install or update acts on, and its installer on the site.
        const bool update = action == QLatin1String("update");
        const Release &release = update ? kBrevanta : action == QLatin1String("hub") ? kHub : kDrennik;
        const QString installer = update ? kBrevantaInstaller : action == QLatin1String("hub") ? kHubInstaller : kDrennikInstaller;
        const QString installerName = QFileInfo(installer).fileName();

        const QStringList words = fault.split(u' ');
        bool mounted = false;
        if (fault == QLatin1String("site down")) {
            // A second stand-in on the same content, ended once the list is shown (or before).
            m_ownSite = std::make_unique<VendorSite>(VendorSite::Options{m_world->siteContentDir(), 0, false, {}, 0});
            siteUrl = m_ownSite->url();
            if (action == QLatin1String("refresh"))
                m_ownSite->stop();
            else
                beforeAction = [this](RizavurAdirController &) { m_ownSite->stop(); };
        } else if (fault == QLatin1String("stall the size probe")) {
            // Only the HEAD is held: the download itself answers at once.
            setRoutes(routeFor(installer, QStringLiteral("{\"headDelay\": %1}").arg(kStallMs)));
            timeout = kShortTimeout;
        } else if (words[0] == QLatin1String("stall")) {
            setRoutes(routeFor(words[1], QStringLiteral("{\"delay\": %1}").arg(kStallMs)));
            timeout = kShortTimeout;
        } else if (words[0] == QLatin1String("route")) {
            setRoutes(routeFor(installer, fault.mid(6)));
        } else if (words[0] == QLatin1String("status")) {
            setRoutes(routeFor(words[1], QStringLiteral("{\"status\": %1}").arg(words[2])));
        } else if (words[0] == QLatin1String("head")) {
            setRoutes(routeFor(installer, QStringLiteral("{\"head\": %1}").arg(words[1])));
        } else if (fault == QLatin1String("tampered installer")) {
            QByteArray tampered = readFile(siteFile(installer));
            tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 0x20);
            writeFile(siteFile(installer), tampered);
        } else if (words[0] == QLatin1String("exit") || (words[0] == QLatin1String("hub") && words[1] == QLatin1String("exit"))) {
            publishExitingWith(release, words.last().toInt());
        } else if (fault == QLatin1String("installer removed")) {
            // Taken away (as a virus scanner would) the moment the run is about to start.
            beforeAction = [this, app = release.app, installerName](RizavurAdirController &controller) {
                connect(&controller, &RizavurAdirController::changed, this, [this, &controller, app, installerName] {
                    for (const auto &row : controller.rows()) {
                        if (row->entry.id() == app && row->phase == AppActionPhase::installing)
                            QFile::remove(m_downloads + u'/' + installerName);
                    }
                });
            };
        } else if (fault == QLatin1String("downloads unwritable")) {
            // A file where the folder should be stops every user, root included.
            writeFile(m_downloads, "not a folder");
            m_downloads += QStringLiteral("/downloads");
        } else if (words[0] == QLatin1String("disk")) {
            if (fault.endsWith(QLatin1String("chunked")))
                setRoutes(routeFor(installer, QStringLiteral("{\"head\": 405, \"chunked\": true}")));
            QDir().mkpath(m_downloads);
            QProcess mount;
            mount.setProcessChannelMode(QProcess::MergedChannels);
            mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=256k", "tmpfs", m_downloads});
            mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
            // Nothing else is a full disk: a file size limit or a quota would show other errors,
            // so without a small file system of its own the row is not run rather than weakened.
            if (!mounted)
                QSKIP(qPrintable(QStringLiteral("a full disk needs a small file system mounted for the downloads, which "
                                                "takes root (mount said: %1)")
                                     .arg(QString::fromLocal8Bit(mount.readAll()).trimmed())));
        } else if (words[0] == QLatin1String("probes")) {
            const QStringList probes = fault.section(u',', 0, 0).split(u' ');
            const QString powershell = probes[2].section(u'=', 1);
            // Drennik is found by its folder only, so reading its version needs "powershell".
            if (powershell != QLatin1String("real"))
                QCOMPARE(DemoWorld::runInstaller(siteFile(kDrennikInstaller)), 0);
            probeFolder = m_scratch.filePath(QStringLiteral("probes-") + QUuid::createUuid().toString(QUuid::Id128));
            makeProbeFolder(probeFolder, probes[1].section(u'=', 1), powershell);
            const QByteArray probePath = probeFolder.toUtf8() + ':' + m_pathWithoutStandIns;
            detection = systemMachine(fault.contains(QLatin1String("hangs")) ? kHangTimeLimit : kProbeTimeLimit);
            // Every update a refresh finds is told, so what is told, and what is not, shows.
            notificationServer = std::make_unique<FakeNotificationServer>();
            QVERIFY(notificationServer->waitUntilOwned(10000));
            awaitTask(m_notifications->initialize());
            if (fault.endsWith(QLatin1String("after a good refresh"))) {
                // The programs run in a first refresh, and are gone for the second.
                beforeRefresh = [this, probePath](RizavurAdirController &controller) {
                    awaitTask(controller.refresh());
                    QCOMPARE(view(), (QStringList{kBanner, QString(kHealthyRows).replace("drennik=notInstalled", "drennik=upToDate")}));
                    qputenv("PATH", probePath);
                };
            } else {
                qputenv("PATH", probePath);
            }
        } else if (fault == QLatin1String("marks unsaved")) {
            // A file where the preferences' folder should be: no mark can be written.
            const QString blocker = m_scratch.filePath(QStringLiteral("prefs-blocker-") + QUuid::createUuid().toString(QUuid::Id128));
            writeFile(blocker, "not a folder");
            m_preferences = blocker + QStringLiteral("/prefs.ini");
            m_notifications = makeNotifications();
            notificationServer = std::make_unique<FakeNotificationServer>();
            QVERIFY(notificationServer->waitUntilOwned(10000));
            awaitTask(m_notifications->initialize());
        } else if (fault == QLatin1String("notifications gone")) {
            notificationServer = std::make_unique<FakeNotificationServer>();
            QVERIFY(notificationServer->waitUntilOwned(10000));
            awaitTask(m_notifications->initialize());
            QVERIFY(m_notifications->isInitialized());
            notificationServer.reset();
        }
        bool diskRestored = !fault.startsWith(QLatin1String("disk"));
        const auto restoreDisk = [this, &diskRestored, &mounted] {
            if (std::exchange(diskRestored, true))
                return;
            if (mounted)
                QProcess::execute(QStringLiteral("umount"), {m_downloads});
        };
        const auto restoreDiskOnFailure = qScopeGuard(restoreDisk);
        if (update) {
            // Told of the update as a user is, so the preferences hold its marks.
            notificationServer = std::make_unique<FakeNotificationServer>();
            QVERIFY(notificationServer->waitUntilOwned(10000));
            awaitTask(m_notifications->initialize());
        }

        RizavurAdirController &controller = makeController(siteUrl, timeout, detection);
        std::shared_ptr<AppRowState> actionRow;
        if (beforeRefresh)
            beforeRefresh(controller);
        QElapsedTimer refreshTime;
        refreshTime.start();
        awaitTask(controller.refresh());
        const auto refreshTook = std::chrono::milliseconds(refreshTime.elapsed());
        if (beforeAction)
            beforeAction(controller);
        // What the installed app and the hub's preferences are before the update.
        const QString brevantaFolder = m_world->programFiles() + QStringLiteral("/Brevanta");
        const QMap<QString, QByteArray> installedBefore = filesUnder(brevantaFolder);
        const QByteArray registryBefore = readFile(registryFile());
        const QMap<QString, QVariant> preferencesBefore = preferences();
        // The progress the row reports, each (received, total) once; how the site answered.
        QList<std::pair<qint64, qint64>> progress;
        const qsizetype answersBefore = m_world->site().answers().size();
        if (action == QLatin1String("install") || update) {
            for (const auto &row : controller.rows())
                actionRow = row->entry.id() == release.app ? row : actionRow;
            QVERIFY(actionRow && actionRow->status.latest);
            connect(&controller, &RizavurAdirController::changed, this, [&progress, row = actionRow] {
                const std::pair<qint64, qint64> now{row->receivedBytes, row->totalBytes};
                if (row->phase == AppActionPhase::downloading && (progress.isEmpty() || progress.last() != now))
                    progress << now;
            });
            awaitTask(controller.installOrUpdate(release.app));
        } else if (action == QLatin1String("hub")) {
            // The hub is installed where a finished update starts it again, so that a start after
            // a failed update would be seen.
            const QString installedHub = detail::windowsInstallCandidates(*m_machine).value(0);
            QVERIFY(!installedHub.isEmpty());
            writeFile(installedHub, "the installed hub");
            const auto removeHub = qScopeGuard([&installedHub] { QFile::remove(installedHub); });
            QVERIFY(controller.selfUpdateRelease().has_value());
            awaitTask(controller.performSelfUpdate());
        }
        // Whatever the full disk left behind is looked at on that disk.
        const QStringList left = QDir(m_downloads).entryList(QDir::Files);
        restoreDisk();

        // What the user sees.
        const QStringList shown = view(actionRow);
        QVERIFY2(shownAs(shown, seen), qPrintable(shown.join(QStringLiteral(" | "))));
        QVERIFY(!controller.loading());
        if (actionRow)
            QCOMPARE(actionRow->phase, AppActionPhase::idle);
        QCOMPARE(controller.selfUpdatePhase(), AppActionPhase::idle);

        // Nothing lost: no partial installer, what is left is whole, the hub still running.
        QCOMPARE(left, downloads);
        for (const QString &name : downloads) {
            const QString published = siteFile(QStringLiteral("downloads/%1/").arg(release.app) + name);
            QCOMPARE(readFile(m_downloads + u'/' + name), readFile(published));
        }
        QCOMPARE(m_machine->exitCode, std::nullopt);
        QVERIFY(m_machine->started.isEmpty());

        if (fault == QLatin1String("stall the size probe") || words[0] == QLatin1String("head")) {
            // The probe was sent and met the fault: the site gave up on the HEAD that the hub
            // stopped waiting for, or answered it with the status; the download answered in full.
            const QString path = u'/' + installer;
            const QString headAnswer = words[0] == QLatin1String("head") ? words[1] : QStringLiteral("unfinished");
            const QStringList expected{QStringLiteral("HEAD %1\t%2").arg(path, headAnswer), QStringLiteral("GET %1\t200").arg(path)};
            QTRY_COMPARE_WITH_TIMEOUT(m_world->site().answers().mid(answersBefore).filter(path), expected, 10000);
            // So the size came from the download's own answer: unknown at first, then the
            // installer's size on every chunk.
            const qint64 size = readFile(siteFile(installer)).size();
            QVERIFY(progress.size() >= 2);
            QCOMPARE(progress.first(), (std::pair<qint64, qint64>{0, 0}));
            for (qsizetype i = 1; i < progress.size(); ++i)
                QCOMPARE(progress[i].second, size);
            QCOMPARE(progress.last().first, size);
        }
        if (update) {
            // Still installed as it was: the same files and uninstall entry, detected again in
            // 2.0.0; the preferences (the update's marks among them) as they were.
            QCOMPARE(filesUnder(brevantaFolder), installedBefore);
            QVERIFY(installedBefore.contains(QStringLiteral("Brevanta.exe")));
            QCOMPARE(readFile(registryFile()), registryBefore);
            const InstalledAppInfo found = awaitTask(InstalledVersionService(systemMachine()).detect(actionRow->entry));
            QCOMPARE(found.version.value_or(QString()), QStringLiteral("2.0.0"));
            QCOMPARE(preferences(), preferencesBefore);
            QVERIFY(preferencesBefore.size() >= 2);
        }

        if (fault.startsWith(QLatin1String("probes"))) {
            // Told, and marked as told: the hub's update and each row shown "Update available"
            // whose detection could run; nothing for a row whose detection could not.
            QStringList marks{QStringLiteral("notified_self_update_9.9.0")};
            for (const auto &row : controller.rows()) {
                if (row->status.state == InstallState::updateAvailable)
                    marks << QStringLiteral("notified_app_update_%1_%2").arg(row->entry.id(), row->status.latest->version());
            }
            QStringList stored = preferenceKeys();
            stored.sort();
            marks.sort();
            QCOMPARE(stored, marks);
            QCOMPARE(notificationServer->notifications().size(), marks.size());

            // A program that never ends is started once in a refresh, ended at the time limit and
            // reaped, and the refresh does not wait for it again.
            for (const char *program : {"reg", "powershell"}) {
                const QString started = readFile(probeFolder + u'/' + QLatin1String(program) + QStringLiteral(".started"));
                const QStringList pids = started.split(u'\n', Qt::SkipEmptyParts);
                QCOMPARE(pids.size(), fault.contains(QLatin1String(program) + QStringLiteral("=hangs")) ? 1 : 0);
                for (const QString &pid : pids)
                    QVERIFY2(!QFileInfo::exists(QStringLiteral("/proc/") + pid), qPrintable(program + QStringLiteral(" is left behind")));
            }
            QVERIFY2(refreshTook < kHungRefreshBound, qPrintable(QString::number(refreshTook.count()) + QStringLiteral(" ms")));

            // Said by a visible refresh only, once each time.
            const qsizetype said = m_messages.size();
            awaitTask(controller.refresh(true));
            QCOMPARE(m_messages.size(), said);
            awaitTask(controller.refresh());
            QCOMPARE(m_messages.size(), 2 * said);
        }
        if (fault == QLatin1String("notifications gone")) {
            // Nothing was marked as told: once the server is back, the updates are announced.
            QCOMPARE(preferenceKeys(), QStringList());
            notificationServer = std::make_unique<FakeNotificationServer>();
            QVERIFY(notificationServer->waitUntilOwned(10000));
            awaitTask(controller.refresh(true));
            QStringList summaries;
            for (const auto &shownNotification : notificationServer->notifications())
                summaries << shownNotification.summary;
            QCOMPARE(summaries, (QStringList{"Quendra Core update available", "Brevanta update available"}));
        }
    }

    // The network between the hub and the site: an installer download that drops, stalls or is
    // answered oddly is retried and resumed, or started over, and checked by its digest over the
    // whole file; one that cannot be had ends with today's text after three attempts, leaving
    // nothing in the downloads folder; a hub restarted after a failed download resumes it; a proxy
    // that is down is named.
    void networkFaults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("seen");
        QTest::addColumn<QStringList>("bodies");  // "STATUS FIRST SENT" of each GET body of the installer
        QTest::addColumn<bool>("installed");      // the installer in the downloads folder, and run

        const qint64 size = m_drennikInstaller.size();
        const QString rest = QString::number(size - 600000);
        const QString whole = QString::number(size);
        const QStringList healthy{kBanner, QString(kHealthyRows).replace("drennik=notInstalled", "drennik=upToDate")};
        const auto withRowError = [](const QString &text) {
            const QString line = text.startsWith(u'~') ? QStringLiteral("~drennik: ") + text.mid(1) : QStringLiteral("drennik: ") + text;
            return QStringList{kBanner, line, kHealthyRows};
        };
        const QStringList dropAndStartOver{"200 0 600000", "200 0 " + whole};

        QTest::newRow("resume after a drop") << "route 'dropAfter': 600000, 'times': 1" << healthy
                                             << QStringList{"200 0 600000", "206 600000 " + rest} << true;
        QTest::newRow("start over on 200: the site ignores the range")
            << "route 'dropAfter': 600000, 'times': 1, 'range': 'ignore'" << healthy << dropAndStartOver << true;
        QTest::newRow("start over on 416") << "route 'dropAfter': 600000, 'times': 1, 'range': 'refuse'" << healthy
                                           << dropAndStartOver << true;
        QTest::newRow("start over on a changed validator")
            << "route 'dropAfter': 600000, 'times': 1, 'changingEtag': true" << healthy << dropAndStartOver << true;
        QTest::newRow("retry after a stall") << "route 'stallAfter': 600000, 'times': 1" << healthy
                                             << QStringList{"200 0 600000", "206 600000 " + rest} << true;
        QTest::newRow("retry after a 503") << "route 'status': 503, 'times': 1" << healthy << QStringList{"200 0 " + whole}
                                           << true;
        QTest::newRow("give up after three attempts answered 500")
            << "route 'status': 500" << withRowError(QStringLiteral("Download failed (500)")) << QStringList{} << false;
        QTest::newRow("give up after three attempts that each drop")
            << "route 'dropAfter': 300000" << withRowError(kCutShort)
            << QStringList{"200 0 300000", "206 300000 300000", "206 600000 300000"} << false;
        QTest::newRow("resume after a restart of the hub")
            << "restart" << healthy
            << QStringList{"200 0 300000", "206 300000 300000", "206 600000 300000", "206 900000 " + QString::number(size - 900000)}
            << true;
        QTest::newRow("restart with a kept byte changed: the digest over the whole file refuses it")
            << "restart corrupt" << withRowError(QStringLiteral("Checksum mismatch for Drennik-Setup-1.3.0.exe."))
            << QStringList{"200 0 300000", "206 300000 300000", "206 600000 300000", "206 900000 " + QString::number(size - 900000)}
            << false;
        QTest::newRow("a refresh drops the unfinished download of an older release")
            << "stale partial" << QStringList{kBanner, kHealthyRows} << QStringList{} << false;
        QTest::newRow("proxy down, refresh")
            << "proxy down" << QStringList{kNotice, kBuiltInRowsOffline, "message: The proxy server PROXY refused the connection."}
            << QStringList{} << false;
    }

    void networkFaults() {
        QFETCH(QString, fault);
        QFETCH(QStringList, seen);
        QFETCH(QStringList, bodies);
        QFETCH(bool, installed);
        const QString path = u'/' + kDrennikInstaller;
        const qsizetype transferMark = m_world->site().transfers().size();
        // The bodies that sent bytes: on a busy machine a request can end before any byte of its
        // body arrived (Qt sends it again by itself when a kept-alive connection was closed under
        // it, or a slow start meets the short stall limit), which costs a body that sent nothing.
        const auto bodiesSent = [&] {
            QStringList sent;
            for (const QString &line : m_world->site().transfers().mid(transferMark)) {
                const QStringList words = line.split(u' ');
                if (words.size() == 4 && words[1] == path && words[3] != QLatin1String("0"))
                    sent << words[0] + u' ' + words[2] + u' ' + words[3];
            }
            return sent;
        };
        // The bytes shown on the card never go down.
        qint64 shown = 0;
        bool wentBack = false;
        const auto watchProgress = [&](RizavurAdirController &controller) {
            connect(&controller, &RizavurAdirController::changed, this, [&controller, &shown, &wentBack] {
                for (const auto &row : controller.rows()) {
                    if (row->entry.id() != QLatin1String("drennik") || row->phase != AppActionPhase::downloading)
                        continue;
                    wentBack = wentBack || row->receivedBytes < shown;
                    shown = row->receivedBytes;
                }
            });
        };
        const auto install = [&](RizavurAdirController &controller) {
            awaitTask(controller.refresh());
            watchProgress(controller);
            std::shared_ptr<AppRowState> row;
            for (const auto &candidate : controller.rows())
                row = candidate->entry.id() == QLatin1String("drennik") ? candidate : row;
            awaitTask(controller.installOrUpdate(QStringLiteral("drennik")));
            return row;
        };

        m_downloadPolicy.stallLimit = 1500ms;
        std::shared_ptr<AppRowState> actionRow;
        if (fault.startsWith(QLatin1String("route "))) {
            setRoutes(routeFor(kDrennikInstaller, u'{' + fault.mid(6).replace(u'\'', u'"') + u'}'));
            actionRow = install(makeController(m_world->site().url(), 12s, systemMachine()));
        } else if (fault.startsWith(QLatin1String("restart"))) {
            // A first run whose download fails after its attempts, and the hub closed.
            setRoutes(routeFor(kDrennikInstaller, QStringLiteral("{\"dropAfter\": 300000}")));
            install(makeController(m_world->site().url(), 12s, systemMachine()));
            QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList());
            m_controller->dispose();
            const std::weak_ptr<RizavurAdirController> first = m_controller;
            m_controller.reset();
            QTRY_VERIFY(first.expired());
            if (fault.endsWith(QLatin1String("corrupt"))) {
                const QString partials = QFileInfo(m_downloads).dir().filePath(QStringLiteral("partial-") + QFileInfo(m_downloads).fileName());
                const QStringList parts = QDir(partials).entryList({QStringLiteral("*.part")}, QDir::Files);
                QCOMPARE(parts.size(), 1);
                QFile part(partials + u'/' + parts.first());
                QVERIFY(part.open(QIODevice::ReadWrite));
                QVERIFY(part.seek(4096));
                part.write(QByteArray("\x5a\xa5", 2));
            }
            setRoutes(QStringLiteral("{}"));
            shown = 0;
            actionRow = install(makeController(m_world->site().url(), 12s, systemMachine()));
        } else if (fault == QLatin1String("stale partial")) {
            // Left by a download of Drennik 1.2.9 that never finished; 1.3.0 is the latest now.
            const QString partials = QFileInfo(m_downloads).dir().filePath(QStringLiteral("partial-") + QFileInfo(m_downloads).fileName());
            const resume::PartialRecord record{QStringLiteral("drennik"), m_world->site().url() + path,
                                               QStringLiteral("Drennik-Setup-1.2.9.exe"), QStringLiteral("1.2.9"),
                                               QStringLiteral("00"), QByteArray("\"old\""), 5};
            writeFile(partials + QStringLiteral("/older.json"), resume::writePartialRecord(record));
            writeFile(partials + QStringLiteral("/older.part"), "12345");
            awaitTask(makeController(m_world->site().url(), 12s, systemMachine()).refresh());
            QCOMPARE(QDir(partials).entryList(QDir::Files), QStringList());
        } else if (fault == QLatin1String("proxy down")) {
            const quint16 port = [] {
                QTcpServer probe;
                probe.listen(QHostAddress::LocalHost, 0);
                return probe.serverPort();
            }();
            const QString proxy = QStringLiteral("127.0.0.1:%1").arg(port);
            seen.last().replace(QStringLiteral("PROXY"), proxy);
            qputenv("http_proxy", ("http://" + proxy).toUtf8());
            const auto unset = qScopeGuard([] { qunsetenv("http_proxy"); });
            awaitTask(makeController(m_world->site().url(), 12s, systemMachine()).refresh());
        }

        // What the user sees, and that nothing is lost or left half done.
        const QStringList shownTexts = view(actionRow);
        QVERIFY2(shownAs(shownTexts, seen), qPrintable(shownTexts.join(QStringLiteral(" | "))));
        QVERIFY(!wentBack);
        QTRY_COMPARE(bodiesSent().join(QStringLiteral("; ")), bodies.join(QStringLiteral("; ")));
        const QString file = m_downloads + QStringLiteral("/Drennik-Setup-1.3.0.exe");
        QCOMPARE(QFileInfo::exists(file), installed);
        if (installed) {
            QCOMPARE(readFile(file), m_drennikInstaller);
            QVERIFY(QFileInfo::exists(drennikFolder() + QStringLiteral("/Drennik.exe")));
        }
        QCOMPARE(QDir(m_downloads).entryList(QDir::Files), installed ? QStringList{"Drennik-Setup-1.3.0.exe"} : QStringList{});
        QCOMPARE(m_machine->exitCode, std::nullopt);
    }

    // The probes' own time limit is the one a user's machine has.
    void probesAreEndedAfterThirtySeconds() { QCOMPARE(defaultRunTimeLimit, std::chrono::milliseconds(30s)); }

    // Faults met while signing in or verifying an account: what the sign-in screen says, and
    // that no part of a session is kept. A secret store runs for every row (the hub's own keyring
    // program reaches it), so a token written anywhere along the way would be found in it.
    void accountFaults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("said");
        QTest::newRow("site down") << "site down" << "~Could not reach 127\\.0\\.0\\.1.*";
        QTest::newRow("account API answers 404") << "status 404" << "Status 404 set for this path.";
        QTest::newRow("account API answers 500") << "status 500" << "Status 500 set for this path.";
        // The store ends after the registration, while the server goes on handing out sessions.
        QTest::newRow("secret store gone") << "no secret store" << "~.*org\\.freedesktop\\.secrets.*";
    }

    void accountFaults() {
        QFETCH(QString, fault);
        QFETCH(QString, said);

        SecretStore store(m_scratch.filePath(QStringLiteral("keyring-") + QUuid::createUuid().toString(QUuid::Id128)));
        QVERIFY(store.start());
        QCOMPARE(SecretStore::items(), QStringList());
        VendorSite site;
        QuendraGraphql graphql(QUrl(site.url() + QStringLiteral("/api/core/graphql")));
        const auto preferences = std::make_shared<SettingsPreferences>(m_preferences);
        const auto credentials = keyringStore();
        QuendraAuthService auth(graphql, credentials, preferences);
        awaitTask(auth.initialize());
        QVERIFY(!auth.isSignedIn());

        // An account waiting for its code, registered while all was well.
        const QString email = QStringLiteral("fault-%1@example.com").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        const QString password = QStringLiteral("a sound password");
        QCOMPARE(awaitTask(auth.signUpWithPassword(email, password)),
                 QStringLiteral("Check your email for a 6-digit verification code, then sign in."));
        const QString code = site.latestCodeFor(email);
        QCOMPARE(code.size(), 6);

        if (fault == QLatin1String("site down"))
            site.stop();
        else if (fault == QLatin1String("no secret store"))
            QVERIFY(store.stop());
        else if (fault.startsWith(QLatin1String("status")))
            site.writeFile(QStringLiteral("_routes.json"),
                           QStringLiteral("{\"/api/core/graphql\": {\"status\": %1}}").arg(fault.section(u' ', 1)).toUtf8());

        QSignalSpy changed(&auth, &QuendraAuthService::changed);
        const std::optional<QString> verified = awaitTask(auth.verifyAccount(code));
        const std::optional<QString> signedIn = awaitTask(auth.signInWithPassword(email, password));
        for (const std::optional<QString> &answer : {verified, signedIn}) {
            QVERIFY(answer.has_value());
            if (said.startsWith(u'~'))
                QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(said.mid(1))).match(*answer).hasMatch(),
                         qPrintable(*answer));
            else
                QCOMPARE(*answer, said);
        }

        // Signed out, and nothing of the session kept anywhere, in part or in clear text: the
        // store (back again on the same keyring where it went away) holds no item at all.
        QVERIFY(!auth.isSignedIn());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(auth.accountEmail(), std::nullopt);
        QCOMPARE(preferenceKeys(), QStringList());
        if (!SecretStore::running())
            QVERIFY(store.start());
        QCOMPARE(SecretStore::items(), QStringList());
    }

    // The store goes away after a sign-in: signing out still signs out and keeps nothing in
    // clear text; while the store is away a restart restores no session; once it is back, the
    // next start removes the session from it.
    void secretStoreGoneAfterSignIn() {
        SecretStore store(m_scratch.filePath(QStringLiteral("keyring-") + QUuid::createUuid().toString(QUuid::Id128)));
        QVERIFY(store.start());
        VendorSite site;
        QuendraGraphql graphql(QUrl(site.url() + QStringLiteral("/api/core/graphql")));
        const auto preferences = std::make_shared<SettingsPreferences>(m_preferences);
        const auto credentials = keyringStore();
        const auto startedHub = [&] {
            auto hub = std::make_unique<QuendraAuthService>(graphql, credentials, preferences);
            awaitTask(hub->initialize());
            return hub;
        };

        // Signed in, the session in the store.
        std::unique_ptr<QuendraAuthService> auth = startedHub();
        const QString email = QStringLiteral("gone-%1@example.com").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        const QString password = QStringLiteral("a sound password");
        QCOMPARE(awaitTask(auth->signUpWithPassword(email, password)),
                 QStringLiteral("Check your email for a 6-digit verification code, then sign in."));
        QCOMPARE(awaitTask(auth->verifyAccount(site.latestCodeFor(email))), std::nullopt);
        QVERIFY(auth->isSignedIn());
        QStringList session = SecretStore::items();
        session.sort();
        QCOMPARE(session.size(), 2);
        QVERIFY(session.first().startsWith(QLatin1String("/org/freedesktop/secrets/collection/")));

        // The store goes away; the user signs out.
        QVERIFY(store.stop());
        QSignalSpy notices(auth.get(), &QuendraAuthService::notice);
        awaitTask(auth->signOut());
        QVERIFY(!auth->isSignedIn());
        QCOMPARE(auth->accountEmail(), std::nullopt);
        QCOMPARE(notices.size(), 1);
        const QString removalFailed = QStringLiteral("Your saved sign-in could not be removed: ");
        QVERIFY2(notices[0][0].toString().startsWith(removalFailed), qPrintable(notices[0][0].toString()));
        QVERIFY(notices[0][0].toString().endsWith(QLatin1String(" It will be removed the next time Quendra Core starts.")));
        QCOMPARE(preferenceKeys(), QStringList{QuendraAuthService::signOutPendingKey});

        // A restart while the store is still away: signed out, and told why.
        auth = startedHub();
        QVERIFY(!auth->isSignedIn());
        QVERIFY(auth->takeStartUpNotice().value_or(QString()).startsWith(removalFailed));
        QCOMPARE(preferenceKeys(), QStringList{QuendraAuthService::signOutPendingKey});

        // The store is back with the session still in it; the next start removes it.
        QVERIFY(store.start());
        QStringList kept = SecretStore::items();
        kept.sort();
        QCOMPARE(kept, session);
        auth = startedHub();
        QVERIFY(!auth->isSignedIn());
        QCOMPARE(auth->takeStartUpNotice(), std::nullopt);
        QCOMPARE(SecretStore::items(), QStringList());
        QCOMPARE(preferenceKeys(), QStringList());
    }
};

// The test runs on a session bus of its own that starts nothing on demand: a test bus would
// otherwise start the secret store or a notification server for any caller.
int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QUENDRA_FAULTS_OWN_BUS")) {
        qputenv("QUENDRA_FAULTS_OWN_BUS", "1");
        std::vector<char *> args{const_cast<char *>("dbus-run-session"),
                                 const_cast<char *>("--config-file=" QUENDRA_TEST_FIXTURES_DIR "/controllers/fixtures/bare_session_bus.conf"),
                                 const_cast<char *>("--")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::perror("dbus-run-session");
        return 1;
    }
    QCoreApplication app(argc, argv);
    FaultsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
