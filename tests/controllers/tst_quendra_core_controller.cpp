/*
 * Runs the hub's controller against a demo web site, a fake notification server on the session bus
 * and a machine object that records process starts and exits. Each test gets its own world,
 * machine and notification service from init, may then change site files or routes, and calls
 * makeController to join them into a controller. Recorder copies the controller's fields inside
 * each change notification, so a test can check the order of states as well as the last one. The
 * site's request log, the installer runs and the shown notifications are the other evidence.
 * Afterwards cleanup disposes the controller and waits for its work to end before the services
 * under it go away.
 */
#include "controllers/quendra_core_controller.h"
#include "core/errors.h"
#include "core/site.h"
#include "platform/freedesktop_notifier_linux.h"
#include "platform/preferences.h"
#include "services/catalog_service.h"
#include "services/installed_version_service.h"
#include "services/installer_service.h"
#include "services/release_verifier.h"
#include "services/update_notification_service.h"
#include "support/recording_machine.h"
#include "support/await_task.h"
#include "support/demo_world.h"
#include "support/fake_notification_server.h"
#include "support/minisign_signer.h"
#include "support/vendor_site.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

using namespace quendra;
using namespace std::chrono_literals;
using quendra::test::awaitTask;
using quendra::test::DemoWorld;
using quendra::test::FakeNotificationServer;

namespace {

// Below the 9.9.0 the demo site offers for the hub, so a refresh finds a self-update. Solvary's
// 1.4.2 in the expectations is an app version and does not depend on this one.
const QString kRunningHub = QStringLiteral("1.4.2");
// Written into hand-made catalog entries so that detection finds the Solvary already installed in
// the demo world. With another key the "installed" cases of verdictWithoutARelease would not be
// detected.
const QString kSolvaryGuid = QStringLiteral("{B71E4C0A-2F96-4D83-9E55-61A0C3D8F2B7}_is1");

using TestMachine = quendra::test::RecordingMachine;

// The controller's fields at one notification, and those of one watched row object.
struct Snapshot {
    bool loading = false;
    std::optional<QString> error;
    std::optional<QString> catalogNotice;
    std::optional<AppRelease> selfUpdateRelease;
    AppActionPhase selfUpdatePhase = AppActionPhase::idle;
    qint64 selfUpdateReceivedBytes = 0;
    qint64 selfUpdateTotalBytes = 0;
    std::optional<QString> selfUpdateError;
    // Holds the row pointers, not copies of the rows. Comparing two such lists tells whether a
    // refresh put new row objects in place, while the contents behind the pointers may have
    // changed since the snapshot.
    QList<std::shared_ptr<AppRowState>> rows;
    // Copied by value because the row object goes on changing after the notification. These four
    // stay at their defaults while no row is watched.
    AppActionPhase rowPhase = AppActionPhase::idle;
    qint64 rowReceived = 0;
    qint64 rowTotal = 0;
    std::optional<QString> rowError;
};

// The connection made here ends with the controller, not with the recorder, so no work may still
// be notifying when a test's recorder goes out of scope.
class Recorder {
public:
    explicit Recorder(RizavurAdirController &controller) : m_controller(controller) {
        // With the controller as context on the same thread, the slot runs directly inside the
        // signal, so each snapshot shows the state at the moment of the notification and not a
        // later one.
        QObject::connect(&controller, &RizavurAdirController::changed, &controller, [this] { record(); });
    }

    // Shares ownership of the row, so it can still be read after a refresh has replaced it in the
    // controller's list. That is how a test sees an old row return to idle.
    void watch(std::shared_ptr<AppRowState> row) { m_watched = std::move(row); }
    // Called after each recorded notification, inside it.
    std::function<void(const Snapshot &)> onChange;

    QList<Snapshot> snapshots;

private:
    // Reads the whole state first and calls onChange last, because that callback may dispose the
    // controller and drop the final reference the test holds.
    void record() {
        Snapshot s;
        s.loading = m_controller.loading();
        s.error = m_controller.error();
        s.catalogNotice = m_controller.catalogNotice();
        s.selfUpdateRelease = m_controller.selfUpdateRelease();
        s.selfUpdatePhase = m_controller.selfUpdatePhase();
        s.selfUpdateReceivedBytes = m_controller.selfUpdateReceivedBytes();
        s.selfUpdateTotalBytes = m_controller.selfUpdateTotalBytes();
        s.selfUpdateError = m_controller.selfUpdateError();
        s.rows = m_controller.rows();
        if (m_watched) {
            s.rowPhase = m_watched->phase;
            s.rowReceived = m_watched->receivedBytes;
            s.rowTotal = m_watched->totalBytes;
            s.rowError = m_watched->error;
        }
        snapshots.append(s);
        // Nothing may be read from the controller after this call. The callback gets a reference
        // into the list, so it must not clear the list while using it.
        if (onChange)
            onChange(snapshots.last());
    }

    // A plain reference, so that the recorder does not keep the controller alive. The dispose
    // tests rely on this when they check that their weak pointer has expired.
    RizavurAdirController &m_controller;
    std::shared_ptr<AppRowState> m_watched;
};

// Matches the id exactly, case included, and gives null when no row has it. The result stays valid
// over a refresh but is then the replaced row, so tests that want the listed one call this again.
std::shared_ptr<AppRowState> rowOf(const RizavurAdirController &controller, const QString &id) {
    for (const auto &row : controller.rows()) {
        if (row->entry.id() == id)
            return row;
    }
    return nullptr;
}

// Keeps the order of the rows, so comparing the result checks the catalog order as well as the set
// of entries.
QStringList idsOf(const QList<std::shared_ptr<AppRowState>> &rows) {
    QStringList ids;
    for (const auto &row : rows)
        ids << row->entry.id();
    return ids;
}

// The JSON documents the site was asked for, in order.
QStringList documentRequests(const QStringList &requests) {
    // A logged line is the method, a space and the path, so the ending of the line is the ending
    // of the path. Installers and signatures drop out: "latest.json.minisig" does not end in
    // ".json".
    QStringList documents;
    for (const QString &line : requests) {
        if (line.endsWith(QLatin1String(".json")))
            documents << line;
    }
    return documents;
}

// Builds a line as the site logs it, so that expectations can be compared with the log directly:
// manifestRequest("drennik") gives "GET /downloads/drennik/latest.json".
QString get(const QString &path) { return QStringLiteral("GET ") + path; }
QString manifestRequest(const QString &app) { return get(QStringLiteral("/downloads/%1/latest.json").arg(app)); }
const QString kCatalogRequest = get(QStringLiteral("/downloads/quendra-core/catalog.json"));
const QString kHubManifestRequest = manifestRequest(QStringLiteral("quendra-core"));
// Content for the routes file that makes the catalog alone answer 404. The manifests and
// installers are still served, which is what the built-in product list needs.
const QByteArray kMissingCatalog = "{\"/downloads/quendra-core/catalog.json\": {\"status\": 404}}";

// Row phases in order, each run of equal phases counted once.
QList<AppActionPhase> phaseSteps(const QList<Snapshot> &snapshots, bool selfUpdate) {
    // The snapshots downloading, downloading, installing, idle give three steps. A phase that
    // comes back later counts again, so an unexpected return to downloading would show up.
    QList<AppActionPhase> steps;
    for (const Snapshot &s : snapshots) {
        const AppActionPhase phase = selfUpdate ? s.selfUpdatePhase : s.rowPhase;
        if (steps.isEmpty() || steps.last() != phase)
            steps << phase;
    }
    return steps;
}

// Received byte counts of a download, checked for a start at zero, no step back and an end at
// the full size; gives how many different counts were reported.
int checkProgress(const QList<QPair<qint64, qint64>> &reports, qint64 size) {
    // For a size of 100 the reports (0,100), (40,100), (40,100), (100,100) give 3. Any broken rule
    // gives -1, which also fails a caller's check for a minimum count.
    if (reports.isEmpty() || reports.first().first != 0)
        return -1;
    QList<qint64> distinct;
    for (const auto &[received, total] : reports) {
        if (total != size)
            return -1;
        if (!distinct.isEmpty() && received < distinct.last())
            return -1;
        // A repeated count is allowed but not counted again, so the result says how finely the
        // progress was reported and not how often.
        if (distinct.isEmpty() || received != distinct.last())
            distinct << received;
    }
    // The list cannot be empty here: an empty input has already returned, and the first report is
    // always taken in.
    return distinct.last() == size ? int(distinct.size()) : -1;
}

// How a test's controller differs from the program's.
struct Setup {
    // Short, so that installs do not slow the run down. One row of
    // installOrUpdateEndsInANewlyDetectedVersion sets four seconds instead.
    std::chrono::milliseconds installPause = 20ms;
    // Long enough that no tick falls into a test that does not set a period of its own.
    std::chrono::milliseconds refreshPeriod = std::chrono::hours(1);
    // A test can put the path of an absent file here to see what happens when the fallback list
    // cannot be read either.
    QString builtInCatalog = QString::fromLatin1(CatalogService::builtInCatalogPath);
    QString siteUrl;  // empty: the demo world's
    // Minisign public keys the release manifests must be signed with; empty: not verified.
    QString releaseKeys;
};

// The demo key pair's public key, which the demo preset pins.
QString demoReleaseKey() { return QString::fromLatin1(quendra::test::MinisignKey::demo().publicKeyLine()); }

}  // namespace

// Qt Test calls init and cleanup around each test function and around each of its data rows, so
// rows do not share a world. The scratch directory and the notification server are the parts that
// last for the whole run.
class ControllerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;
    // Made once, because it has to own the notification name on the bus. Its list, failure switch
    // and callback carry over between tests unless init resets them.
    std::unique_ptr<FakeNotificationServer> m_server;
    std::unique_ptr<DemoWorld> m_world;
    // The controller gets this as a raw pointer, so it must outlive the controller and any work
    // the controller still has running.
    std::unique_ptr<UpdateNotificationService> m_notifications;
    // Shared by the services that detect versions and run installers. Tests read from it which
    // program was started and with which exit code the hub wanted to end.
    std::shared_ptr<TestMachine> m_machine;
    // The test's own reference. Running work can hold further ones, so resetting this does not by
    // itself mean that the controller is gone.
    std::shared_ptr<RizavurAdirController> m_controller;
    // A new name for each test, so that files found there were downloaded by that test.
    QString m_downloads;
    // Counts the calls of the self-update prompt since init.
    int m_prompts = 0;

    // Call it at most once in a test: a second call would drop the first controller without
    // disposing it. The reference returned is good only while something still owns the controller,
    // which matters in tests that reset m_controller.
    RizavurAdirController &makeController(const Setup &setup = {}) {
        RizavurAdirController::Parts parts;
        // A new settings file for each controller, so that nothing a release verifier stored in an
        // earlier test can affect this one.
        const QString releasePreferences =
            m_scratch.filePath(QStringLiteral("releases-%1.ini").arg(QUuid::createUuid().toString(QUuid::Id128)));
        parts.catalogService = std::make_shared<CatalogService>(
            std::chrono::seconds(12), setup.siteUrl.isEmpty() ? m_world->site().url() : setup.siteUrl,
            [] { return kRunningHub; }, setup.builtInCatalog,
            std::make_shared<ReleaseVerifier>(setup.releaseKeys, std::make_shared<SettingsPreferences>(releasePreferences)));
        parts.installedVersionService = std::make_shared<InstalledVersionService>(m_machine);
        parts.installerService = std::make_shared<InstallerService>(m_machine, std::chrono::seconds(12), m_downloads);
        parts.notifications = m_notifications.get();
        // The same version that the catalog service and the notification service are given. If
        // they differed, the hub's update could be offered by one and denied by another.
        parts.runningVersion = [] { return kRunningHub; };
        parts.vendorHost = site::vendorHost();
        parts.installPause = setup.installPause;
        parts.refreshPeriod = setup.refreshPeriod;
        m_controller = RizavurAdirController::create(std::move(parts));
        return *m_controller;
    }

    // Disposes the controller, lets go of it and waits until no work of it is left.
    void releaseController() {
        // Already empty in tests that let go of the controller themselves.
        if (!m_controller)
            return;
        // Disposing comes first, so that running work learns it must end. Letting go alone would
        // leave it going until it finished by itself.
        m_controller->dispose();
        // Has to be taken while the strong reference still exists. It expires when the last piece
        // of running work drops its own reference.
        const std::weak_ptr<RizavurAdirController> weak = m_controller;
        m_controller.reset();
        // The wait runs the event loop, which suspended work needs in order to finish. A timeout
        // marks the test as failed but returns only from this method, so cleanup still takes down
        // the rest.
        QTRY_VERIFY_WITH_TIMEOUT(weak.expired(), 60000);
    }

    // Replaces the whole set of routes, keyed by path. Writing "{}" takes earlier statuses and
    // rates away again, and it works while a controller is in use.
    void writeRoutes(const QByteArray &json) { m_world->site().writeFile(QStringLiteral("_routes.json"), json); }

    // Takes the path without a leading slash, unlike the request lines and the keys of the routes
    // file.
    QString siteFile(const QString &relative) const { return m_world->siteContentDir() + u'/' + relative; }

    // Publishes a new release of an app (or of the hub) on the site, with a demo installer that
    // ends with `exitCode`. The catalog stays as it is.
    void publish(const QString &app, const QString &name, const QString &version, int exitCode = 0) {
        // Works in two steps, making the installer in the scratch directory and then having the
        // site's own script publish it. The check macros return only from this method: a failure
        // is recorded, but the calling test goes on.
        const QString installer = m_scratch.filePath(QStringLiteral("%1-Setup-%2.exe").arg(name, version));
        QProcess maker;
        maker.start(test::winemuBinDir() + QStringLiteral("/winemu-make-installer"),
                    {QStringLiteral("--out"), installer, QStringLiteral("--name"), name, QStringLiteral("--version"),
                     version, QStringLiteral("--key"), name + QStringLiteral("_is1"), QStringLiteral("--scope"),
                     QStringLiteral("user"), QStringLiteral("--install-dir"), name, QStringLiteral("--exe"),
                     name + QStringLiteral(".exe"), QStringLiteral("--exit-code"), QString::number(exitCode)});
        // This is also false when the program could not be started, so a missing tool fails here
        // and not at the exit code.
        QVERIFY(maker.waitForFinished(30000));
        QCOMPARE(maker.exitCode(), 0);
        QProcess publisher;
        // Merged so that the failure message below also holds what the script wrote to its error
        // stream.
        publisher.setProcessChannelMode(QProcess::MergedChannels);
        publisher.start(QStringLiteral("node"),
                        {test::VendorSite::sourceDir() + QStringLiteral("/src/publish.js"), QStringLiteral("--content"),
                         m_world->siteContentDir(), QStringLiteral("--app"), app, QStringLiteral("--version"), version,
                         QStringLiteral("--installer"), installer, QStringLiteral("--no-catalog")});
        QVERIFY(publisher.waitForFinished(30000));
        QVERIFY2(publisher.exitCode() == 0, publisher.readAll().constData());
    }

private Q_SLOTS:
    void initTestCase() {
        // Skipping from initTestCase skips the whole class, since without a session bus there is
        // nowhere for the fake server to live.
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs a session bus: run under scripts/with-desktop-session.sh");
        QVERIFY(m_scratch.isValid());
        // Set before the first world or controller is made, so that files placed under the user's
        // data directory land in the scratch directory.
        qputenv("XDG_DATA_HOME", m_scratch.filePath(QStringLiteral("data")).toUtf8());
        m_server = std::make_unique<FakeNotificationServer>();
        // Fails early if another notification service holds the name. The tests would otherwise
        // send their notifications there and find an empty list here.
        QVERIFY2(m_server->waitUntilOwned(), "org.freedesktop.Notifications stayed taken on the session bus");
    }

    void init() {
        m_world = std::make_unique<DemoWorld>();
        m_machine = std::make_shared<TestMachine>();
        m_downloads = m_scratch.filePath(QStringLiteral("downloads-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
        // The server outlives the tests, so what one test left in it has to be cleared before the
        // next one counts notifications.
        m_server->clearNotifications();
        m_server->setFailing(false);
        m_server->setOnNotify(nullptr);
        m_prompts = 0;
        // A new file each time, because the service remembers which versions it has told the user
        // about. With a shared file a later test would miss notifications already shown in an
        // earlier one.
        const QString preferences =
            m_scratch.filePath(QStringLiteral("prefs-%1.ini").arg(QUuid::createUuid().toString(QUuid::Id128)));
        // The two window operations finish at once, since there is no window here to show or
        // raise.
        m_notifications = std::make_unique<UpdateNotificationService>(
            std::make_shared<FreedesktopNotifier>(), std::make_shared<SettingsPreferences>(preferences),
            UpdateNotificationService::WindowOperations{[]() -> QCoro::Task<> { co_return; },
                                                        []() -> QCoro::Task<> { co_return; }},
            [] { return kRunningHub; });
        // Finished before any controller exists, so that the first refresh already finds a service
        // ready to notify.
        awaitTask(m_notifications->initialize());
        m_notifications->setSelfUpdatePrompt([this] { ++m_prompts; });
    }

    // Also runs after a failed test, so it cannot assume that a controller was made or is still
    // held. The controller goes first, as it uses both the notification service and the site.
    void cleanup() {
        releaseController();
        // The callback may refer to locals of the test that set it, so it must not stay in place
        // for a later one.
        m_server->setOnNotify(nullptr);
        m_notifications.reset();
        m_world.reset();
    }

    // Follows one visible refresh in full, through rows, self-update, request order and
    // notifications, and then a silent one on the same controller to show what differs.
    void refreshJudgesEveryDemoApp() {
        RizavurAdirController &controller = makeController();
        // A new controller counts as loading before any refresh was asked for, so its empty list
        // is not taken for an empty catalog.
        QVERIFY(controller.loading());
        QVERIFY(controller.rows().isEmpty());
        Recorder recorder(controller);

        awaitTask(controller.refresh());

        // One notification at the start and one at the end. Rows are published together, so no
        // listener sees a half-filled list.
        QCOMPARE(recorder.snapshots.size(), 2);
        QVERIFY(recorder.snapshots[0].loading);
        QVERIFY(recorder.snapshots[0].rows.isEmpty());
        QVERIFY(!controller.loading());
        QCOMPARE(controller.error(), std::nullopt);
        QCOMPARE(controller.catalogNotice(), std::nullopt);
        QCOMPARE(idsOf(controller.rows()), (QStringList{"brevanta", "drennik", "solvary", "tessaly", "ostrel", "kalmora"}));

        // The expectations below are in catalog order. They are matched by index, which is sound
        // because the ids were compared just above.
        struct Expected {
            InstallState state;
            std::optional<QString> installed;
            std::optional<QString> latest;
        };
        const QList<Expected> expected{
            {InstallState::updateAvailable, QStringLiteral("2.0.0"), QStringLiteral("2.1.0")},
            {InstallState::notInstalled, std::nullopt, QStringLiteral("1.3.0")},
            {InstallState::upToDate, QStringLiteral("1.4.2"), QStringLiteral("1.4.2")},
            {InstallState::notInstalled, std::nullopt, QStringLiteral("3.0.0")},
            {InstallState::unknown, std::nullopt, std::nullopt},  // coming soon
            {InstallState::unknown, std::nullopt, std::nullopt},  // manifest missing
        };
        for (int i = 0; i < expected.size(); ++i) {
            const AppRowState &row = *controller.rows()[i];
            // Passed as the failure message, so that a failing check in the loop names its app.
            const QByteArray what = row.entry.id().toUtf8();
            QVERIFY2(row.status.state == expected[i].state, what);
            QVERIFY2(row.status.installed.version == expected[i].installed, what);
            // Turns a missing release into a missing version, so entries with and without a
            // release go through the same comparison.
            QVERIFY2((row.status.latest ? std::optional(row.status.latest->version()) : std::nullopt) == expected[i].latest, what);
            QVERIFY2(row.phase == AppActionPhase::idle && row.receivedBytes == 0 && row.totalBytes == 0 && !row.error, what);
        }
        // The release carries a complete address on the site the catalog came from, ready for the
        // installer service.
        QCOMPARE(controller.rows()[0]->status.latest->downloadUrl(),
                 m_world->site().url() + QStringLiteral("/downloads/brevanta/Brevanta-Setup-2.1.0.exe"));
        QVERIFY(controller.rows()[0]->status.installed.installLocation.has_value());

        QVERIFY(controller.selfUpdateRelease().has_value());
        QCOMPARE(controller.selfUpdateRelease()->version(), QStringLiteral("9.9.0"));
        QCOMPARE(controller.selfUpdateNotice(), QStringLiteral("Quendra Core 9.9.0 is available (you have 1.4.2)."));
        QCOMPARE(controller.selfUpdatePhase(), AppActionPhase::idle);
        QCOMPARE(m_prompts, 1);

        // One request after the other: catalog, hub, then each entry's manifest except the
        // coming-soon one.
        QCOMPARE(documentRequests(m_world->site().requests()),
                 (QStringList{kCatalogRequest, kHubManifestRequest, manifestRequest("brevanta"), manifestRequest("drennik"),
                              manifestRequest("solvary"), manifestRequest("tessaly"), manifestRequest("kalmora")}));

        // Only the hub and Brevanta have something newer than what is installed. Apps that are not
        // installed are offered in their rows but not announced.
        const auto shown = m_server->notifications();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].summary, QStringLiteral("Quendra Core update available"));
        QCOMPARE(shown[1].summary, QStringLiteral("Brevanta update available"));
        QCOMPARE(shown[1].body, QStringLiteral("Version 2.1.0 is ready to install in Quendra Core."));

        // The hourly kind: no start notification, new rows, nobody told twice about a version.
        const auto firstRows = controller.rows();
        recorder.snapshots.clear();
        awaitTask(controller.refresh(true));
        QCOMPARE(recorder.snapshots.size(), 1);
        QVERIFY(!recorder.snapshots[0].loading);
        QCOMPARE(idsOf(controller.rows()), idsOf(firstRows));
        // Even with the same ids in the same order a refresh builds new row objects, so a row
        // pointer kept from before is out of date.
        QVERIFY(controller.rows()[0] != firstRows[0]);
        QCOMPARE(m_server->notifications().size(), 2);
        // The prompt is called again although the notification is not repeated: only notifications
        // are held back for a version already told.
        QCOMPARE(m_prompts, 2);
    }

    // With the demo key pinned, every release of the signed demo world is verified, the hub's own
    // too, and each signature is fetched right after its manifest.
    void pinnedDemoKeyVerifiesTheDemoWorld() {
        // Without keys in the setup releases are not verified, so the other tests pass whether or
        // not their manifests are signed. Here the key makes a valid signature a condition for
        // each release.
        Setup setup;
        setup.releaseKeys = demoReleaseKey();
        RizavurAdirController &controller = makeController(setup);
        QStringList messages;
        connect(&controller, &RizavurAdirController::message, &controller, [&](const QString &text) { messages << text; });

        awaitTask(controller.refresh());

        QStringList latest;
        // Rows without a release become "-", which keeps their place in the list: Ostrel is coming
        // soon and Kalmora has no manifest.
        for (const auto &row : controller.rows())
            latest << (row->status.latest ? row->status.latest->version() : QStringLiteral("-"));
        QCOMPARE(latest, (QStringList{"2.1.0", "1.3.0", "1.4.2", "3.0.0", "-", "-"}));
        // An empty release stands in when there is no offer, so the comparison fails with a
        // readable message where dereferencing would be undefined.
        QCOMPARE(controller.selfUpdateRelease().value_or(AppRelease({}, {}, {}, {})).version(), QStringLiteral("9.9.0"));
        QCOMPARE(messages, QStringList());
        QStringList signatures;
        for (const QString &line : m_world->site().requests()) {
            // Splitting "GET /downloads/brevanta/latest.json.minisig" at the slashes gives "GET ",
            // "downloads", "brevanta" and the file name, so part 2 is the app.
            if (line.endsWith(QLatin1String(".minisig")))
                signatures << line.section(u'/', 2, 2);
        }
        // Kalmora's manifest answers 404, so its signature is not asked for.
        QCOMPARE(signatures, (QStringList{"quendra-core", "brevanta", "drennik", "solvary", "tessaly"}));
    }

    // A manifest changed on the site, or one whose signature is gone, gives no release: a visible
    // refresh says so once, and nothing can be installed from it.
    void tamperedReleasesAreRefusedAndNothingRuns_data() {
        QTest::addColumn<bool>("silent");
        QTest::newRow("visible refresh") << false;
        QTest::newRow("silent refresh") << true;
    }
    // Two kinds of damage are tried at once: Tessaly's signature no longer fits its manifest, and
    // the hub's signature is missing.
    void tamperedReleasesAreRefusedAndNothingRuns() {
        QFETCH(bool, silent);
        // Tessaly's manifest now leads to Drennik's installer, digest and all, under its old signature.
        QFile drennik(siteFile(QStringLiteral("downloads/drennik/latest.json")));
        QVERIFY(drennik.open(QIODevice::ReadOnly));
        const QJsonObject other = QJsonDocument::fromJson(drennik.readAll()).object();
        QFile tessaly(siteFile(QStringLiteral("downloads/tessaly/latest.json")));
        QVERIFY(tessaly.open(QIODevice::ReadOnly));
        QJsonObject manifest = QJsonDocument::fromJson(tessaly.readAll()).object();
        // Closed before the same path is written again through the site.
        tessaly.close();
        // The other members stay as they were, so the result is still a well-formed manifest whose
        // address and digest agree. Only the signature can tell that it was changed.
        for (const char *member : {"downloadUrl", "filename", "sha256"})
            manifest[QLatin1String(member)] = other[QLatin1String(member)];
        m_world->site().writeFile(QStringLiteral("downloads/tessaly/latest.json"), QJsonDocument(manifest).toJson());
        QVERIFY(QFile::remove(siteFile(QStringLiteral("downloads/quendra-core/latest.json.minisig"))));

        Setup setup;
        setup.releaseKeys = demoReleaseKey();
        RizavurAdirController &controller = makeController(setup);
        QStringList messages;
        connect(&controller, &RizavurAdirController::message, &controller, [&](const QString &text) { messages << text; });
        awaitTask(controller.refresh(silent));

        // Both refusals are gathered into one message, with the hub first. A silent refresh
        // refuses them just the same but says nothing.
        QCOMPARE(messages, silent ? QStringList()
                                  : QStringList{QStringLiteral("The latest releases of Quendra Core and Tessaly could not be "
                                                               "verified, so they are not offered.")});
        // The app keeps its row; only its release is gone, which makes the verdict unknown because
        // nothing is installed either.
        const auto row = rowOf(controller, QStringLiteral("tessaly"));
        QVERIFY(row);
        QCOMPARE(row->status.latest, std::nullopt);
        QCOMPARE(row->status.state, InstallState::unknown);
        // One refused release does not hold back those whose signatures are good.
        QCOMPARE(rowOf(controller, QStringLiteral("brevanta"))->status.latest->version(), QStringLiteral("2.1.0"));
        QCOMPARE(controller.selfUpdateRelease(), std::nullopt);

        // Empties the list of runs, so that what is read later can only come from the two attempts
        // below.
        m_world->takeRuns();
        const qsizetype mark = m_world->site().requests().size();
        awaitTask(controller.installOrUpdate(QStringLiteral("tessaly")));
        awaitTask(controller.performSelfUpdate());
        QCOMPARE(m_world->takeRuns(), QStringList());
        // Both calls return before any request, since neither has a release to act on. They also
        // leave no error on the row.
        QCOMPARE(m_world->site().requests().mid(mark), QStringList());
        QCOMPARE(row->error, std::nullopt);
    }

    void updatesAreNotifiedInCatalogOrder() {
        // Solvary is installed at 1.4.2, so 1.5.0 turns it into a second app with an update, after
        // Brevanta in the catalog.
        publish(QStringLiteral("solvary"), QStringLiteral("Solvary"), QStringLiteral("1.5.0"));
        RizavurAdirController &controller = makeController();
        Recorder recorder(controller);
        awaitTask(controller.refresh());

        QCOMPARE(rowOf(controller, "solvary")->status.state, InstallState::updateAvailable);
        QStringList summaries;
        for (const auto &shown : m_server->notifications())
            summaries << shown.summary;
        QCOMPARE(summaries, (QStringList{"Quendra Core update available", "Brevanta update available",
                                         "Solvary update available"}));
        // Several updates in one refresh still give just the start and end notifications of the
        // controller.
        QCOMPARE(recorder.snapshots.size(), 2);
    }

    // Verdicts when no release is known, with one catalog entry of the given shape.
    void verdictWithoutARelease_data() {
        // The column holds JSON members that are placed after the id of a single catalog entry, so
        // a fragment must not end in a comma.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<InstallState>("state");
        QTest::addColumn<bool>("manifestAsked");
        const QString solvary = QStringLiteral(R"("name": "Solvary", "windows": {"registryGuid": "%1"})").arg(kSolvaryGuid);
        // The rule shown by these rows: an installed app without a known release counts as up to
        // date, and one not found without a release is unknown. Coming soon is unknown in either
        // case and its manifest is not even asked for. An entry that gives no way to detect it
        // counts as not installed once a release is known.
        QTest::newRow("installed, manifest answers 404")
            << R"("latestManifest": "/downloads/nothing/latest.json", )" + solvary << InstallState::upToDate << true;
        QTest::newRow("installed, no manifest") << solvary << InstallState::upToDate << false;
        QTest::newRow("installed, coming soon with a manifest")
            << R"("comingSoon": true, "latestManifest": "/downloads/solvary/latest.json", )" + solvary
            << InstallState::unknown << false;
        QTest::newRow("not installed, manifest answers 404")
            << R"("name": "Nobody", "latestManifest": "/downloads/nothing/latest.json", "windows": {"registryGuid": "Nobody_is1"})"
            << InstallState::unknown << true;
        QTest::newRow("no way to detect, release known")
            << R"("name": "Solvary", "latestManifest": "/downloads/solvary/latest.json")" << InstallState::notInstalled << true;
    }

    void verdictWithoutARelease() {
        QFETCH(QString, entry);
        QFETCH(InstallState, state);
        QFETCH(bool, manifestAsked);
        // The base address points back at the site, so that relative manifest paths resolve there.
        // Written before the controller is made, since its first refresh must already read this
        // catalog.
        m_world->site().writeFile(QStringLiteral("downloads/quendra-core/catalog.json"),
                                  QStringLiteral(R"({"baseUrl": "%1", "apps": [{"id": "probe", %2}]})")
                                      .arg(m_world->site().url(), entry)
                                      .toUtf8());
        RizavurAdirController &controller = makeController();
        awaitTask(controller.refresh());

        QCOMPARE(controller.rows().size(), 1);
        const AppRowState &row = *controller.rows()[0];
        QCOMPARE(row.status.state, state);
        // In these rows "not installed" is the one verdict that goes with a known release, so the
        // expected state also says whether there is one.
        QCOMPARE(row.status.latest.has_value(), state == InstallState::notInstalled);
        QStringList manifests = documentRequests(m_world->site().requests());
        manifests.removeAll(kCatalogRequest);
        manifests.removeAll(kHubManifestRequest);
        // With the catalog and the hub's manifest taken out, whatever remains is a request for the
        // entry's own manifest.
        QCOMPARE(!manifests.isEmpty(), manifestAsked);
    }

    // A refresh that lands while an entry downloads publishes a new row for it that shows the
    // download, and a second install of the same entry does nothing while the first runs.
    void refreshDuringADownloadKeepsItOnTheNewRow() {
        // Slowed down so that a whole refresh fits into the download.
        writeRoutes("{\"/downloads/drennik/Drennik-Setup-1.3.0.exe\": {\"rate\": 400000}}");
        RizavurAdirController &controller = makeController();
        awaitTask(controller.refresh());
        const std::shared_ptr<AppRowState> started = rowOf(controller, "drennik");

        // The task starts running at the call and goes on whenever the event loop runs. It is kept
        // here and awaited at the end.
        QCoro::Task<> install = controller.installOrUpdate(QStringLiteral("drennik"));
        // Waits for real progress, so that the new row can be seen to take over a count above zero
        // and not just the phase.
        QTRY_VERIFY_WITH_TIMEOUT(started->receivedBytes > 0, 30000);
        awaitTask(controller.refresh());
        const std::shared_ptr<AppRowState> listed = rowOf(controller, "drennik");
        QVERIFY(listed != started);
        QCOMPARE(listed->phase, AppActionPhase::downloading);
        QVERIFY(listed->receivedBytes > 0);
        QCOMPARE(listed->totalBytes, started->totalBytes);

        const int requestsBefore = int(m_world->site().requests().size());
        QCoro::Task<> second = controller.installOrUpdate(QStringLiteral("drennik"));
        // Ready at once means that the second call returned without waiting for anything. The
        // request count below confirms that no second download began.
        QVERIFY(second.isReady());
        QCOMPARE(m_world->site().requests().size(), requestsBefore);

        // The listed row follows the download to its end.
        const qint64 seen = listed->receivedBytes;
        // A further rise proves that the new row is fed by the running download and did not just
        // get a copy of the numbers at the refresh.
        QTRY_VERIFY_WITH_TIMEOUT(listed->receivedBytes > seen, 30000);
        // The installing phase may be over between two polls. In that case the refresh after the
        // install has already replaced the row, which the second condition accepts.
        QTRY_VERIFY_WITH_TIMEOUT(listed->phase == AppActionPhase::installing || rowOf(controller, "drennik") != listed, 30000);
        awaitTask(std::move(install));
        QCOMPARE(rowOf(controller, "drennik")->status.state, InstallState::upToDate);
        QCOMPARE(rowOf(controller, "drennik")->phase, AppActionPhase::idle);
    }

    // An installer over plain http is taken only with a digest that came securely. Here the
    // catalog is fetched from this machine's network address (plain http that anyone on the way
    // could change) or from its loopback interface, and names its manifests and installers on the
    // loopback interface either way.
    void httpInstallerNeedsADigestThatCameSecurely_data() {
        QTest::addColumn<bool>("catalogOverNetwork");
        QTest::newRow("catalog on the loopback interface") << false;
        QTest::newRow("catalog over the network") << true;
    }
    void httpInstallerNeedsADigestThatCameSecurely() {
        QFETCH(bool, catalogOverNetwork);
        const QString address = test::networkAddress();
        if (address.isEmpty())
            QSKIP("this machine has no network address besides loopback");
        // A second site serving the same directory from the network address, so the two cases
        // differ in how the catalog travels and not in its content.
        test::VendorSite network(test::VendorSite::Options{m_world->siteContentDir(), 0, false, {}, 0, address});
        QFile catalogFile(siteFile(QStringLiteral("downloads/quendra-core/catalog.json")));
        QVERIFY(catalogFile.open(QIODevice::ReadWrite));
        QByteArray catalog = catalogFile.readAll();
        // Puts a member in front of the others: {"apps": ...} becomes {"baseUrl": "...", "apps":
        // ...}. It fixes the manifests and installers to the loopback site even if the catalog
        // itself came from the other one.
        catalog.replace(catalog.indexOf('{'), 1, "{\"baseUrl\": \"" + m_world->site().url().toUtf8() + "\", ");
        // Shrinking the file also moves the position back to its start, so the write below does
        // not begin where the reading ended.
        QVERIFY(catalogFile.resize(0));
        QCOMPARE(catalogFile.write(catalog), catalog.size());
        // Closed before the controller is made, so that the site serves the complete text and not
        // a part still in the buffer.
        catalogFile.close();

        Setup setup;
        setup.siteUrl = catalogOverNetwork ? network.url() : m_world->site().url();
        RizavurAdirController &controller = makeController(setup);
        awaitTask(controller.refresh());
        QCOMPARE(rowOf(controller, "drennik")->status.state, InstallState::notInstalled);
        // True in both cases, so the outcome below depends only on how the catalog and its digest
        // chain began.
        QVERIFY(rowOf(controller, "drennik")->status.latest->downloadUrl().startsWith(m_world->site().url()));
        const qsizetype requestsBefore = m_world->site().requests().size();

        awaitTask(controller.installOrUpdate(QStringLiteral("drennik")));
        const std::shared_ptr<AppRowState> row = rowOf(controller, "drennik");
        if (catalogOverNetwork) {
            QCOMPARE(row->error, QStringLiteral("The installer's download address does not use HTTPS and its release "
                                                "manifest did not come over HTTPS either, so it was not downloaded."));
            QCOMPARE(row->status.state, InstallState::notInstalled);
            // Refused before the installer's address was contacted at all. That is why the row
            // still says not installed and the download directory has no file.
            QCOMPARE(m_world->site().requests().size(), requestsBefore);
            QVERIFY(QDir(m_downloads).entryList(QDir::Files).isEmpty());
        } else {
            QCOMPARE(row->error, std::nullopt);
            QCOMPARE(row->status.state, InstallState::upToDate);
        }
    }

    void installOrUpdateEndsInANewlyDetectedVersion_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<InstallState>("before");
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("realPause");
        QTest::newRow("install") << "drennik" << InstallState::notInstalled << "downloads/drennik/Drennik-Setup-1.3.0.exe"
                                 << "1.3.0" << false;
        QTest::newRow("update, with the real pause")
            << "brevanta" << InstallState::updateAvailable << "downloads/brevanta/Brevanta-Setup-2.1.0.exe" << "2.1.0" << true;
    }

    void installOrUpdateEndsInANewlyDetectedVersion() {
        QFETCH(QString, id);
        QFETCH(InstallState, before);
        QFETCH(QString, installer);
        QFETCH(QString, version);
        QFETCH(bool, realPause);

        // Slow enough that the download arrives in many pieces.
        writeRoutes(QStringLiteral("{\"/%1\": {\"rate\": 4000000}}").arg(installer).toUtf8());
        // The file on the site gives the expected total, so the check needs no fixed number when
        // the demo installers change.
        const qint64 size = QFileInfo(siteFile(installer)).size();
        // Guards the test itself: a very small installer could arrive in too few pieces for the
        // progress check further down.
        QVERIFY(size > 1000000);

        Setup setup;
        // The other row keeps the short pause, so only one case spends the time.
        if (realPause)
            setup.installPause = 4s;
        RizavurAdirController &controller = makeController(setup);
        awaitTask(controller.refresh());
        const std::shared_ptr<AppRowState> row = rowOf(controller, id);
        QCOMPARE(row->status.state, before);
        const auto rowsBefore = controller.rows();
        m_world->takeRuns();
        const int requestsBefore = int(m_world->site().requests().size());

        Recorder recorder(controller);
        // Watches the row as it was before the install. The refresh at the end replaces it in the
        // list, and the snapshots still follow the old object to idle.
        recorder.watch(row);
        awaitTask(controller.installOrUpdate(id));

        // The row went downloading -> installing -> idle, then a visible refresh replaced it.
        const QList<Snapshot> &seen = recorder.snapshots;
        QCOMPARE(phaseSteps(seen, false),
                 (QList{AppActionPhase::downloading, AppActionPhase::installing, AppActionPhase::idle}));
        // The first notification comes before any size is known, so both numbers are zero. For
        // that reason the loop below collects progress from index 1 on.
        QCOMPARE(seen[0].rowReceived, 0);
        QCOMPARE(seen[0].rowTotal, 0);
        QList<QPair<qint64, qint64>> progress;
        int idleAt = -1;
        // Splits the snapshots into the download reports and the first idle one. If idle came at
        // index 20, the list would have to hold 23 snapshots: 20 before it, the idle one and two
        // from the refresh.
        for (int i = 1; i < seen.size(); ++i) {
            if (seen[i].rowPhase == AppActionPhase::downloading)
                progress << qMakePair(seen[i].rowReceived, seen[i].rowTotal);
            else if (seen[i].rowPhase == AppActionPhase::idle && idleAt < 0)
                idleAt = i;
        }
        QVERIFY2(checkProgress(progress, size) >= 4, "the received bytes do not rise to the installer's size");
        for (int i = 0; i < idleAt; ++i) {
            QVERIFY(!seen[i].loading);
            // Compares pointers, so it shows that the install changes the existing row in place
            // and leaves the list alone until the refresh.
            QCOMPARE(seen[i].rows, rowsBefore);
        }
        // After idle: the refresh's start (loading, old rows) and its end (new rows).
        QCOMPARE(seen.size(), idleAt + 3);
        QVERIFY(seen[idleAt + 1].loading);
        QCOMPARE(seen[idleAt + 1].rows, rowsBefore);
        QVERIFY(!seen[idleAt + 2].loading);

        const std::shared_ptr<AppRowState> fresh = rowOf(controller, id);
        // The version comes from detecting the app again after the install, not from copying the
        // release's version onto the old row.
        QVERIFY(fresh != row);
        QCOMPARE(fresh->status.state, InstallState::upToDate);
        QCOMPARE(fresh->status.installed.version, std::optional(version));
        QCOMPARE(fresh->phase, AppActionPhase::idle);
        QVERIFY(!row->error);

        const QString fileName = QFileInfo(installer).fileName();
        const QStringList requests = m_world->site().requests().mid(requestsBefore);
        // The installer's address is asked for its headers before its body, and the catalog is
        // requested after both. The order shows that the refresh waits for the install.
        QCOMPARE(requests.mid(0, 3), (QStringList{"HEAD /" + installer, "GET /" + installer, kCatalogRequest}));
        // A run is logged as the file name and its arguments with tabs between them, so the order
        // of the switches matters here.
        QVERIFY(m_world->takeRuns().contains(
            fileName + QStringLiteral("\t/VERYSILENT\t/SUPPRESSMSGBOXES\t/NORESTART\t/FORCECLOSEAPPLICATIONS\t/RESTARTAPPLICATIONS")));
        QCOMPARE(QFileInfo(QDir(m_downloads).filePath(fileName)).size(), size);
    }

    // Tessaly's demo installer ends with exit code 3. The download itself works, so the failure
    // comes in the installing phase.
    void failingInstallerLeavesTheRowIdleWithItsMessage() {
        RizavurAdirController &controller = makeController();
        awaitTask(controller.refresh());
        const auto rowsBefore = controller.rows();
        const std::shared_ptr<AppRowState> row = rowOf(controller, "tessaly");
        Recorder recorder(controller);
        recorder.watch(row);

        awaitTask(controller.installOrUpdate(QStringLiteral("tessaly")));

        QCOMPARE(row->phase, AppActionPhase::idle);
        QCOMPARE(row->error, QStringLiteral("Installer failed (exit code 3)."));
        QCOMPARE(phaseSteps(recorder.snapshots, false),
                 (QList{AppActionPhase::downloading, AppActionPhase::installing, AppActionPhase::idle}));
        // No refresh followed: same rows, never loading, the catalog asked for once.
        QCOMPARE(controller.rows(), rowsBefore);
        for (const Snapshot &s : recorder.snapshots)
            QVERIFY(!s.loading);
        QCOMPARE(m_world->site().requests().count(kCatalogRequest), 1);

        // The next attempt starts without the old message.
        recorder.snapshots.clear();
        // A failed attempt does not block the row: the same release can be tried again, and the
        // second failure sets the message anew.
        awaitTask(controller.installOrUpdate(QStringLiteral("tessaly")));
        QCOMPARE(recorder.snapshots[0].rowPhase, AppActionPhase::downloading);
        QCOMPARE(recorder.snapshots[0].rowError, std::nullopt);
        QCOMPARE(row->error, QStringLiteral("Installer failed (exit code 3)."));
    }

    void installOrUpdateWithoutARowOrReleaseDoesNothing() {
        RizavurAdirController &controller = makeController();
        awaitTask(controller.refresh());
        Recorder recorder(controller);
        const int requestsBefore = int(m_world->site().requests().size());
        // Unknown to the catalog, coming soon, without a manifest, and a known id in the wrong
        // case. Each returns with no notification and no request.
        for (const QString id : {"nope", "ostrel", "kalmora", "Brevanta"})
            awaitTask(controller.installOrUpdate(id));
        QVERIFY(recorder.snapshots.isEmpty());
        QCOMPARE(m_world->site().requests().size(), requestsBefore);
    }

    // The recording machine notes the exit code and does not end the process, so the test can look
    // at a state that the real program would never live to show.
    void selfUpdateRunsUntilTheProgramEnds() {
        RizavurAdirController &controller = makeController();
        awaitTask(controller.refresh());
        Recorder recorder(controller);

        QCoro::Task<> update = controller.performSelfUpdate();
        // Already set when the call returns, before the event loop has run. This is what lets the
        // second call below see that an update is under way.
        QCOMPARE(controller.selfUpdatePhase(), AppActionPhase::downloading);
        const qsizetype notified = recorder.snapshots.size();
        QCoro::Task<> second = controller.performSelfUpdate();
        QVERIFY(second.isReady());
        // The second call is turned away without a notification, so listeners do not see the
        // running download start over.
        QCOMPARE(recorder.snapshots.size(), notified);

        QTRY_VERIFY_WITH_TIMEOUT(m_machine->exitCode.has_value(), 60000);
        QCOMPARE(*m_machine->exitCode, 0);
        const QString installedHub =
            m_world->localAppData() + QStringLiteral("/Programs/Quendra Core/quendra_core_app.exe");
        // The newly installed program is started before the old one asks to exit with code 0, and
        // it is started once.
        QCOMPARE(m_machine->started, QStringList{QDir::toNativeSeparators(installedHub)});
        QVERIFY(QFileInfo::exists(installedHub));
        // Stays in the installing phase after success, because going back to idle would offer the
        // update again while the program is closing.
        QCOMPARE(controller.selfUpdatePhase(), AppActionPhase::installing);
        QCOMPARE(controller.selfUpdateError(), std::nullopt);
        QCOMPARE(phaseSteps(recorder.snapshots, true),
                 (QList{AppActionPhase::downloading, AppActionPhase::installing}));
        const qint64 size = QFileInfo(siteFile("downloads/quendra-core/QuendraCore-Setup-9.9.0.exe")).size();
        QCOMPARE(controller.selfUpdateReceivedBytes(), size);
        QCOMPARE(controller.selfUpdateTotalBytes(), size);
        // The task does not finish after the exit request, so awaiting it would hang the test.
        QVERIFY(!update.isReady());
        // The program would be gone by now; this controller is never let go.
        m_controller.reset();
    }

    void failedSelfUpdateSetsItsErrorUntilTheNextVisibleRefresh() {
        // The installer will end with code 4, so the download succeeds and the failure comes from
        // the installer.
        publish(QStringLiteral("quendra-core"), QStringLiteral("QuendraCore"), QStringLiteral("9.9.1"), 4);
        // Slow, so that a refresh runs while the hub's installer is still downloading.
        writeRoutes("{\"/downloads/quendra-core/QuendraCore-Setup-9.9.1.exe\": {\"rate\": 1000000}}");
        RizavurAdirController &controller = makeController();
        awaitTask(controller.refresh());
        QCOMPARE(controller.selfUpdateRelease()->version(), QStringLiteral("9.9.1"));
        Recorder recorder(controller);

        QCoro::Task<> update = controller.performSelfUpdate();
        // Makes sure that the refresh below falls into the download and does not come before or
        // after it.
        QTRY_VERIFY_WITH_TIMEOUT(controller.selfUpdateReceivedBytes() > 0, 30000);
        const int requestsBefore = int(m_world->site().requests().size());
        awaitTask(controller.refresh());
        // While the hub is updating, a visible refresh leaves its manifest alone and keeps the
        // release and the notice that the running update belongs to.
        QVERIFY(!m_world->site().requests().mid(requestsBefore).contains(kHubManifestRequest));
        QCOMPARE(controller.selfUpdateRelease()->version(), QStringLiteral("9.9.1"));
        QVERIFY(controller.selfUpdateNotice().has_value());

        awaitTask(std::move(update));
        QCOMPARE(controller.selfUpdatePhase(), AppActionPhase::idle);
        QCOMPARE(controller.selfUpdateError(), QStringLiteral("Update installer failed (exit code 4)."));
        // No exit was asked for: after a failed installer the running program has to stay.
        QCOMPARE(m_machine->exitCode, std::nullopt);
        QCOMPARE(phaseSteps(recorder.snapshots, true),
                 (QList{AppActionPhase::downloading, AppActionPhase::installing, AppActionPhase::idle}));

        // A silent refresh keeps the message, since the user may not have seen it yet. The visible
        // one below removes it and still offers the same release.
        awaitTask(controller.refresh(true));
        QCOMPARE(controller.selfUpdateError(), QStringLiteral("Update installer failed (exit code 4)."));
        awaitTask(controller.refresh());
        QCOMPARE(controller.selfUpdateError(), std::nullopt);
        QCOMPARE(controller.selfUpdateRelease()->version(), QStringLiteral("9.9.1"));
    }

    void missingCatalogGivesTheBuiltInListAndTheNotice() {
        // Only the catalog is missing, so this is the fallback with live manifests and not a site
        // that cannot be reached.
        writeRoutes(kMissingCatalog);
        RizavurAdirController &controller = makeController();
        awaitTask(controller.refresh());

        const QString notice = QStringLiteral("Using built-in product list (catalog not on ") + site::vendorHost() +
                               QStringLiteral(" yet). Install buttons still use live download manifests when available.");
        // The missing catalog is told through the notice and not through the error, because the
        // refresh still ends with usable rows.
        QCOMPARE(controller.catalogNotice(), notice);
        QCOMPARE(controller.error(), std::nullopt);
        QCOMPARE(idsOf(controller.rows()), (QStringList{"brevanta", "drennik", "solvery"}));
        // The built-in entries still reach the live manifests.
        QCOMPARE(rowOf(controller, "brevanta")->status.latest->version(), QStringLiteral("2.1.0"));
        QCOMPARE(rowOf(controller, "drennik")->status.state, InstallState::notInstalled);
        QCOMPARE(rowOf(controller, "solvery")->status.state, InstallState::unknown);

        // A silent refresh that reaches the catalog leaves the notice; a visible one clears it.
        writeRoutes("{}");
        // The rows are replaced by the full list of six at once, although the notice about the
        // built-in list is still standing.
        awaitTask(controller.refresh(true));
        QCOMPARE(controller.rows().size(), 6);
        QCOMPARE(controller.catalogNotice(), notice);
        awaitTask(controller.refresh());
        QCOMPARE(controller.catalogNotice(), std::nullopt);
    }

    void brokenBuiltInCatalogEndsTheRefreshWithTheOldRows() {
        const QString brokenCatalog = m_scratch.filePath(QStringLiteral("broken-catalog.json"));
        // The file must be absent, since the expected message holds the system's text for a file
        // that does not exist.
        QFile::remove(brokenCatalog);
        Setup setup;
        setup.builtInCatalog = brokenCatalog;
        RizavurAdirController &controller = makeController(setup);
        // Succeeds with the same broken path, because the built-in list is needed only when the
        // site has no catalog. It also provides the old rows that the later failures must keep.
        awaitTask(controller.refresh());
        const auto rowsBefore = controller.rows();
        QCOMPARE(rowsBefore.size(), 6);
        const QString message = QStringLiteral("The built-in catalog cannot be read: No such file or directory");

        writeRoutes(kMissingCatalog);
        Recorder recorder(controller);
        const int requestsBefore = int(m_world->site().requests().size());
        awaitTask(controller.refresh());
        QCOMPARE(controller.rows(), rowsBefore);
        QVERIFY(!controller.loading());
        QCOMPARE(controller.error(), std::optional(message));
        // A failed refresh still gives its end notification, so listeners learn that loading is
        // over.
        QCOMPARE(recorder.snapshots.size(), 2);
        // Nothing after the catalog was looked at.
        QCOMPARE(documentRequests(m_world->site().requests().mid(requestsBefore)), QStringList{kCatalogRequest});

        // A silent refresh fails without a word and leaves the error as it was.
        recorder.snapshots.clear();
        awaitTask(controller.refresh(true));
        // Even when it fails, a silent refresh gives its one notification, with the rows and the
        // error unchanged.
        QCOMPARE(recorder.snapshots.size(), 1);
        QCOMPARE(controller.rows(), rowsBefore);
        QCOMPARE(controller.error(), std::optional(message));

        // Mended: a silent refresh brings new rows but never clears the error; a visible one does.
        writeRoutes("{}");
        awaitTask(controller.refresh(true));
        // The lists differ by their pointers: the same six apps, but new row objects.
        QVERIFY(controller.rows() != rowsBefore);
        QCOMPARE(controller.rows().size(), 6);
        QCOMPARE(controller.error(), std::optional(message));
        awaitTask(controller.refresh());
        QCOMPARE(controller.error(), std::nullopt);
    }

    // A notification that cannot be shown stays with its entry: the refresh publishes every row,
    // and nothing is marked as told.
    void failedNotificationLetsTheRefreshFinish() {
        publish(QStringLiteral("solvary"), QStringLiteral("Solvary"), QStringLiteral("1.5.0"));
        // Set before the first refresh, so the notifications for the hub, Brevanta and Solvary all
        // fail.
        m_server->setFailing(true);
        RizavurAdirController &controller = makeController();
        Recorder recorder(controller);
        QStringList messages;
        connect(&controller, &RizavurAdirController::message, &controller, [&](const QString &text) { messages << text; });

        awaitTask(controller.refresh());

        QCOMPARE(controller.error(), std::nullopt);
        QCOMPARE(recorder.snapshots.size(), 2);
        QCOMPARE(idsOf(controller.rows()), (QStringList{"brevanta", "drennik", "solvary", "tessaly", "ostrel", "kalmora"}));
        // The catalog, the hub's manifest and five app manifests. A refresh that stopped at the
        // first failed notification would have asked for fewer.
        QCOMPARE(documentRequests(m_world->site().requests()).size(), 7);
        QCOMPARE(rowOf(controller, "brevanta")->status.state, InstallState::updateAvailable);
        QCOMPARE(rowOf(controller, "solvary")->status.state, InstallState::updateAvailable);
        QVERIFY(messages.isEmpty());
        QVERIFY(m_server->notifications().isEmpty());
        // The prompt inside the program does not depend on the notification server, so it is
        // called in spite of the failure.
        QCOMPARE(m_prompts, 1);
        // Once notifications work, every update is announced.
        m_server->setFailing(false);
        // Silent on purpose: the failed versions were not stored as told, so the next ordinary
        // tick is enough to announce them.
        awaitTask(controller.refresh(true));
        QStringList summaries;
        for (const auto &shown : m_server->notifications())
            summaries << shown.summary;
        QCOMPARE(summaries, (QStringList{"Quendra Core update available", "Brevanta update available",
                                         "Solvary update available"}));
    }

    void autoRefreshTicksSilently() {
        Setup setup;
        setup.refreshPeriod = 300ms;
        RizavurAdirController &controller = makeController(setup);
        // The timer is made by the first start, so a controller that never starts it has none.
        QCOMPARE(controller.autoRefreshTimer(), nullptr);
        Recorder recorder(controller);
        controller.startAutoRefresh();
        // A second start must not add another timer, or each period would refresh twice. The count
        // of active timers among the controller's children checks this.
        controller.startAutoRefresh();
        QVERIFY(controller.autoRefreshTimer()->isActive());
        QCOMPARE(controller.autoRefreshTimer()->interval(), 300);
        int running = 0;
        for (const QTimer *timer : controller.findChildren<QTimer *>())
            running += timer->isActive() ? 1 : 0;
        QCOMPARE(running, 1);
        // Nothing at once: the first tick is one period away.
        QVERIFY(m_world->site().requests().isEmpty());

        // The event loop runs in this wait, and the first snapshot can come only from a tick. It
        // is the single notification of a silent refresh, not loading and with the rows already
        // there.
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.snapshots.isEmpty(), 30000);
        QCOMPARE(recorder.snapshots.size(), 1);
        QVERIFY(!recorder.snapshots[0].loading);
        QCOMPARE(recorder.snapshots[0].rows.size(), 6);

        QTimer *timer = controller.autoRefreshTimer();
        controller.dispose();
        QVERIFY(!timer->isActive());
        // Disposing stops the timer but keeps the object, so the pointer read before is still the
        // controller's own.
        QCOMPARE(controller.autoRefreshTimer(), timer);
    }

    // Disposing while work runs: that work ends without telling anyone and without touching a
    // released controller (the sanitizer run of these tests watches the memory).
    void disposeDuringARefresh_data() {
        QTest::addColumn<QString>("when");
        QTest::newRow("catalog request") << "catalog";
        QTest::newRow("notification") << "notification";
    }

    void disposeDuringARefresh() {
        QFETCH(QString, when);
        RizavurAdirController &controller = makeController();
        Recorder recorder(controller);
        // Taken before anything is disposed, as the only way to see later whether the controller
        // was really destroyed.
        std::weak_ptr<RizavurAdirController> weak = m_controller;
        bool disposed = false;
        // Drops the test's reference right after disposing. From here on the running refresh alone
        // can keep the controller alive, and it must let go when it ends.
        const auto disposeNow = [&] {
            m_controller->dispose();
            m_controller.reset();
            disposed = true;
        };

        if (when == QLatin1String("notification")) {
            // Disposes from inside the server's handling of Brevanta's notification, while the
            // refresh is partway through the entries. The hub's notification comes earlier and is
            // let through.
            m_server->setOnNotify([&](const FakeNotificationServer::Notification &shown) {
                if (shown.summary.startsWith(QLatin1String("Brevanta")))
                    disposeNow();
            });
        }
        // Runs up to its first wait, the catalog request, so the start notification is already
        // recorded when this returns.
        QCoro::Task<> refresh = controller.refresh();
        if (when == QLatin1String("catalog"))
            disposeNow();
        QCOMPARE(recorder.snapshots.size(), 1);  // the start
        awaitTask(std::move(refresh));

        QVERIFY(disposed);
        // Still just the start: the end of the refresh is not reported after disposal, in either
        // case.
        QCOMPARE(recorder.snapshots.size(), 1);
        QVERIFY(weak.expired());
        // Objects handed to deleteLater are deleted here, while the test is still running, so that
        // a late use of them is noticed now and not in some later test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void disposeDuringADownload_data() {
        QTest::addColumn<bool>("selfUpdate");
        QTest::newRow("app") << false;
        QTest::newRow("hub") << true;
    }

    void disposeDuringADownload() {
        QFETCH(bool, selfUpdate);
        // Both installers are slowed, so in either case there is a progress notification well
        // before the body is complete.
        writeRoutes("{\"/downloads/drennik/Drennik-Setup-1.3.0.exe\": {\"rate\": 500000},"
                    " \"/downloads/quendra-core/QuendraCore-Setup-9.9.0.exe\": {\"rate\": 500000}}");
        RizavurAdirController &controller = makeController();
        awaitTask(controller.refresh());
        std::weak_ptr<RizavurAdirController> weak = m_controller;
        Recorder recorder(controller);
        // Watched in both cases. For the hub's update the row stays idle, and the callback looks
        // at the self-update count instead.
        recorder.watch(rowOf(controller, "drennik"));
        // Minus one until the controller is disposed, then zero, then one more for each
        // notification that still comes. The expected end value is therefore exactly zero.
        int afterDispose = -1;
        // Disposed and let go from inside a progress notification, in the middle of the body.
        recorder.onChange = [&](const Snapshot &s) {
            if (afterDispose >= 0) {
                ++afterDispose;
                return;
            }
            // Waits for the first bytes, since the starting notification still reports zero and
            // would dispose before the download had begun.
            if ((selfUpdate ? s.selfUpdateReceivedBytes : s.rowReceived) > 0) {
                m_controller->dispose();
                m_controller.reset();
                afterDispose = 0;
            }
        };

        QCoro::Task<> action = selfUpdate ? controller.performSelfUpdate() : controller.installOrUpdate("drennik");
        // The task must end by itself after the disposal. Work that kept waiting for the rest of
        // the body would hang here.
        awaitTask(std::move(action));

        QCOMPARE(afterDispose, 0);
        QVERIFY(weak.expired());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The work stopped in the download, so the hub's update never got to the point of asking
        // the program to exit.
        QVERIFY(!m_machine->exitCode.has_value());
        // Nothing half-downloaded is left to be run later.
        QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList());
    }
};

// A core application without a GUI is enough: the tests need its event loop for timers, D-Bus,
// processes and network replies, but show no window.
QTEST_GUILESS_MAIN(ControllerTest)
#include "tst_quendra_core_controller.moc"
