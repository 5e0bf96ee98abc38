// How long one refresh of the demo catalog takes, and how much of it is the hub's own work: the
// same refresh beside what it waits for, namely the "reg"/"powershell" stand-ins it started (run
// again straight, one after the other) and the documents it asked the vendor site stand-in for
// (fetched again with plain GETs over one reused connection). Notifications are not set up, so
// they cost nothing here. Then the cost of verifying the releases' signatures: the same refresh
// with the demo world's key pinned beside one without, in alternate rounds, with the spread of
// the unverified rounds for the noise.
//
//   bench_refresh [ROUNDS]      (default 7; the median is printed)

#include "figures.h"
#include "process_replay.h"
#include "controllers/quendra_core_controller.h"
#include "core/site.h"
#include "platform/freedesktop_notifier_linux.h"
#include "platform/preferences.h"
#include "services/catalog_service.h"
#include "services/installed_version_service.h"
#include "services/installer_service.h"
#include "services/release_verifier.h"
#include "services/update_notification_service.h"
#include "support/demo_world.h"
#include "support/minisign_signer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>


using namespace quendra;

namespace {

double msSince(const QElapsedTimer &timer) { return timer.nsecsElapsed() / 1e6; }

// The same GETs, one after another, bodies read and dropped.
double rawGets(QNetworkAccessManager &http, const QStringList &urls) {
    QElapsedTimer timer;
    timer.start();
    for (const QString &url : urls) {
        QNetworkReply *reply = http.get(QNetworkRequest(QUrl(url)));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->readAll();
        reply->deleteLater();
    }
    return msSince(timer);
}

void runRefresh(RizavurAdirController &controller) {
    QEventLoop loop;
    auto run = [&]() -> QCoro::Task<> {
        co_await controller.refresh();
        loop.quit();
    };
    QCoro::Task<> task = run();
    if (!task.isReady())
        loop.exec();
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 7;

    test::DemoWorld world;
    QTemporaryDir scratch;
    UpdateNotificationService notifications(std::make_shared<FreedesktopNotifier>(),
                                            std::make_shared<SettingsPreferences>(scratch.filePath("prefs.ini")),
                                            {[]() -> QCoro::Task<> { co_return; }, []() -> QCoro::Task<> { co_return; }},
                                            [] { return QStringLiteral("1.4.2"); });

    RizavurAdirController::Parts parts;
    parts.catalogService = std::make_shared<CatalogService>(std::chrono::seconds(12), world.site().url(),
                                                            [] { return QStringLiteral("1.4.2"); });
    parts.installedVersionService = std::make_shared<InstalledVersionService>();
    parts.installerService = std::make_shared<InstallerService>(systemMachine(), std::chrono::seconds(12),
                                                                scratch.filePath("downloads"));
    parts.notifications = &notifications;
    parts.runningVersion = [] { return QStringLiteral("1.4.2"); };
    parts.vendorHost = site::vendorHost();
    RizavurAdirController::Parts verifiedParts = parts;
    const auto controller = RizavurAdirController::create(std::move(parts));

    // The same parts with the demo world's release key pinned.
    const auto verifier = std::make_shared<ReleaseVerifier>(QString::fromLatin1(test::MinisignKey::demo().publicKeyLine()),
                                                            std::make_shared<SettingsPreferences>(scratch.filePath("releases.ini")));
    verifiedParts.catalogService = std::make_shared<CatalogService>(
        std::chrono::seconds(12), world.site().url(), [] { return QStringLiteral("1.4.2"); },
        QString::fromLatin1(CatalogService::builtInCatalogPath), verifier);
    verifiedParts.installerService = std::make_shared<InstallerService>(systemMachine(), std::chrono::seconds(12),
                                                                        scratch.filePath("downloads"));
    const auto verifiedController = RizavurAdirController::create(std::move(verifiedParts));

    QNetworkAccessManager http;
    runRefresh(*controller);  // warm up: connection, page cache
    QStringList calls = world.takeRuns();
    const qsizetype requestsPerRefresh = world.site().requests().size();

    QList<double> refresh, processes, requests;
    QStringList urls;
    for (int round = 0; round < rounds; ++round) {
        const qsizetype before = world.site().requests().size();
        QElapsedTimer timer;
        timer.start();
        runRefresh(*controller);
        refresh.append(msSince(timer));

        calls = world.takeRuns();
        urls.clear();
        for (const QString &line : world.site().requests().mid(before))
            urls << world.site().url() + line.section(u' ', 1);
        rawGets(http, urls);  // warm this connection too
        requests.append(rawGets(http, urls));
        const QByteArray log = qgetenv("QUENDRA_WINEMU_LOG");
        qunsetenv("QUENDRA_WINEMU_LOG");
        processes.append(replay(calls));
        qputenv("QUENDRA_WINEMU_LOG", log);
    }

    // Verified and unverified refreshes in alternate order, so a drift of the machine's load
    // falls on both alike.
    runRefresh(*verifiedController);
    int verifiedReleases = 0;
    for (const auto &row : verifiedController->rows())
        verifiedReleases += row->status.latest ? 1 : 0;
    verifiedReleases += verifiedController->selfUpdateRelease() ? 1 : 0;
    QList<double> plain, verified;
    for (int round = 0; round < 2 * rounds; ++round) {
        for (const bool withKeys : {round % 2 == 0, round % 2 != 0}) {
            QElapsedTimer timer;
            timer.start();
            runRefresh(withKeys ? *verifiedController : *controller);
            (withKeys ? verified : plain).append(msSince(timer));
        }
    }
    controller->dispose();
    verifiedController->dispose();

    const double r = median(refresh), p = median(processes), q = median(requests);
    std::printf("One refresh of the demo catalog (%lld apps, %lld stand-in runs, %lld requests), median of %d rounds\n",
                qsizetype(controller->rows().size()), qsizetype(calls.size()), qsizetype(requestsPerRefresh), rounds);
    std::printf("  %-52s %8.1f ms\n", "refresh()", r);
    std::printf("  %-52s %8.1f ms\n", "stand-in runs, straight (posix_spawn + wait)", p);
    std::printf("  %-52s %8.1f ms\n", "the same GETs, plain, one reused connection", q);
    std::printf("  %-52s %8.1f ms  (%.0f%%)\n", "hub's own work (refresh - runs - GETs)", r - p - q, 100.0 * (r - p - q) / r);

    std::sort(plain.begin(), plain.end());
    const double v = median(verified), u = median(plain);
    // The middle half of the unverified rounds: how far one refresh moves without any change.
    const double spread = plain[plain.size() * 3 / 4] - plain[plain.size() / 4];
    std::printf("Signatures verified (%d releases, each manifest's signature fetched and checked), median of %d rounds each\n",
                verifiedReleases, int(verified.size()));
    std::printf("  %-52s %8.1f ms\n", "refresh(), keys pinned", v);
    std::printf("  %-52s %8.1f ms\n", "refresh(), no keys", u);
    std::printf("  %-52s %8.1f ms\n", "difference", v - u);
    std::printf("  %-52s %8.1f ms\n", "noise: middle half of the unverified rounds", spread);

    // The check itself, apart from the network: one manifest of the demo world and its signature,
    // beside reading that manifest into a release.
    QFile manifestFile(world.siteContentDir() + QStringLiteral("/downloads/brevanta/latest.json"));
    QFile signatureFile(world.siteContentDir() + QStringLiteral("/downloads/brevanta/latest.json.minisig"));
    if (!manifestFile.open(QIODevice::ReadOnly) || !signatureFile.open(QIODevice::ReadOnly))
        qFatal("the demo world's Brevanta manifest is missing");
    const QByteArray manifest = manifestFile.readAll();
    const std::optional<QByteArray> signature = signatureFile.readAll();
    constexpr int checks = 2000;
    QList<double> checking, reading;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < checks; ++i) {
            if (!std::holds_alternative<ReleaseStamp>(verifier->checkSignature(manifest, signature)))
                qFatal("the demo world's signature does not verify");
        }
        checking.append(timer.nsecsElapsed() / 1e3 / checks);
        timer.restart();
        for (int i = 0; i < checks; ++i)
            detail::releaseForCurrentPlatform(*detail::documentFromAnswer(200, manifest, QStringLiteral("application/json")),
                                              world.site().url());
        reading.append(timer.nsecsElapsed() / 1e3 / checks);
    }
    const double c = median(checking), m = median(reading);
    std::printf("  %-52s %8.1f us\n", "checking one signature (parse, BLAKE2b, 2 Ed25519)", c);
    std::printf("  %-52s %8.1f us\n", "reading its manifest into a release", m);
    std::printf("| refresh: release signatures verified vs not (%d releases) | %.1f ms | %.1f ms (no keys pinned) | %.2fx, "
                "%+.1f ms (noise %.1f ms) |\n",
                verifiedReleases, v, u, v / u, v - u, spread);
    std::printf("| signature check of one release manifest vs reading it | %.1f us | %.1f us (manifest read) | %.2fx |\n", c,
                m, c / m);
    return 0;
}
