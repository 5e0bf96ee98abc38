// How long one refresh of the demo catalog takes, and how much of it is the hub's own work: the
// same refresh beside what it waits for, namely the "reg"/"powershell" stand-ins it started (run
// again straight, one after the other) and the documents it asked the vendor site stand-in for
// (fetched again with plain GETs over one reused connection). Notifications are not set up, so
// they cost nothing here.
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
#include "services/update_notification_service.h"
#include "support/demo_world.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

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
    const auto controller = RizavurAdirController::create(std::move(parts));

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
    controller->dispose();

    const double r = median(refresh), p = median(processes), q = median(requests);
    std::printf("One refresh of the demo catalog (%lld apps, %lld stand-in runs, %lld requests), median of %d rounds\n",
                qsizetype(controller->rows().size()), qsizetype(calls.size()), qsizetype(requestsPerRefresh), rounds);
    std::printf("  %-52s %8.1f ms\n", "refresh()", r);
    std::printf("  %-52s %8.1f ms\n", "stand-in runs, straight (posix_spawn + wait)", p);
    std::printf("  %-52s %8.1f ms\n", "the same GETs, plain, one reused connection", q);
    std::printf("  %-52s %8.1f ms  (%.0f%%)\n", "hub's own work (refresh - runs - GETs)", r - p - q, 100.0 * (r - p - q) / r);
    return 0;
}
