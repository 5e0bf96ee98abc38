// A long run of the real controller against the vendor site stand-in and the Windows stand-ins:
// the hourly silent refresh with its period shortened, installs mixed in, and what the process
// holds at the start, the middle and the end. Whatever a refresh or an install leaves behind
// (memory, file descriptors, child processes, QObjects) shows as growth from the middle to the
// end. The heap figure counts every byte the allocator has handed out, large blocks it mapped on
// their own included, so it moves by what the program holds and not by what the system lends it
// (resident memory swings by a sixth from one moment to the next).
//
// A refresh or an install that fails fails the run (exit code 1): the bench counts them, also the
// background refreshes, which tell the user nothing. A background refresh failed when its rows
// did not change (it threw), its catalog came from the built-in asset, or a release or an
// installed app found before was found no longer.
//
//   scripts/build.sh bench
//   build/bench/bench/bench_soak [REFRESHES] [INSTALL_EVERY]      (defaults: 2000, 50)
//
// The refresh period is one and a half times a refresh as measured first, so the ticks keep the
// controller busy without piling refreshes on each other. Every INSTALL_EVERY-th refresh starts
// an install in turn: Drennik, Brevanta, and Tessaly, whose installer fails (on purpose: those
// failures are expected, any other is not). The figures are taken with the timer stopped and
// nothing running. Under a session bus, notifications go to a notification server in this process.

#include "figures.h"
#include "controllers/quendra_core_controller.h"
#include "core/site.h"
#include "platform/freedesktop_notifier_linux.h"
#include "platform/process_memory.h"
#include "platform/preferences.h"
#include "services/catalog_service.h"
#include "services/installed_version_service.h"
#include "services/installer_service.h"
#include "services/update_notification_service.h"
#include "support/await_task.h"
#include "support/demo_world.h"
#include "support/fake_notification_server.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include <malloc.h>
#include <unistd.h>

QT_BEGIN_NAMESPACE
// Qt's hooks for tools that follow QObjects (exported by QtCore; indices as Qt's own header
// gives them), so counting live QObjects costs two increments.
extern Q_CORE_EXPORT quintptr qtHookData[];
QT_END_NAMESPACE

using namespace quendra;

namespace {

constexpr int kAddQObjectHook = 3;
constexpr int kRemoveQObjectHook = 4;

std::atomic<qint64> liveQObjects{0};

void countQObjects() {
    qtHookData[kAddQObjectHook] = reinterpret_cast<quintptr>(+[](QObject *) { ++liveQObjects; });
    qtHookData[kRemoveQObjectHook] = reinterpret_cast<quintptr>(+[](QObject *) { --liveQObjects; });
}

// A field of /proc/PID/status in KiB ("VmRSS:" and the like), -1 when unreadable.
double statusKiB(const QString &pid, const QByteArray &field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toDouble();
    }
    return -1;
}

int openFds(const QString &pid) {
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

struct Child {
    QString pid;
    QString name;
};

// Processes whose parent is this one, zombies included.
QList<Child> children() {
    const QString self = QString::number(getpid());
    QList<Child> found;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!pid.front().isDigit())
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "PID (COMM) STATE PPID ...": COMM may hold spaces and parentheses.
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[1] == self.toLatin1())
            found.append({pid, QString::fromUtf8(text.mid(text.indexOf('(') + 1, close - text.indexOf('(') - 1))});
    }
    return found;
}

struct Figures {
    int refreshes = 0;
    double rssMiB = 0;
    double heapMiB = 0;  // bytes the allocator has handed out and not had back, mapped blocks included
    int fds = 0;
    int childProcesses = 0;
    qint64 qobjects = 0;
};

Figures measure(int refreshes) {
    Figures f;
    f.refreshes = refreshes;
    const QString self = QString::number(getpid());
    f.rssMiB = statusKiB(self, "VmRSS:") / 1024.0;
    const struct mallinfo2 heap = mallinfo2();
    f.heapMiB = double(heap.uordblks + heap.hblkhd) / (1 << 20);
    f.fds = openFds(self);
    const QList<Child> kids = children();
    f.childProcesses = int(kids.size());
    f.qobjects = liveQObjects.load();
    return f;
}

// Runs the event loop for a while, deferred deletions included.
void settle(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

int main(int argc, char **argv) {
    // The allocator as the hub sets it up.
    platform::setUpAllocator();
    countQObjects();
    QCoreApplication app(argc, argv);
    const int refreshes = argc > 1 ? std::max(2, QString::fromLocal8Bit(argv[1]).toInt()) : 2000;
    const int installEvery = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 50;
    const QString runningHub = QStringLiteral("1.4.2");

    test::DemoWorld world;
    QTemporaryDir scratch;

    // Notifications go through the real D-Bus client when there is a session bus to carry them.
    std::unique_ptr<test::FakeNotificationServer> notificationServer;
    if (QDBusConnection::sessionBus().isConnected()) {
        notificationServer = std::make_unique<test::FakeNotificationServer>();
        if (!notificationServer->waitUntilOwned(10000))
            notificationServer.reset();
    }
    UpdateNotificationService notifications(std::make_shared<FreedesktopNotifier>(),
                                            std::make_shared<SettingsPreferences>(scratch.filePath("prefs.ini")),
                                            {[]() -> QCoro::Task<> { co_return; }, []() -> QCoro::Task<> { co_return; }},
                                            [runningHub] { return runningHub; });
    if (notificationServer)
        test::awaitTask(notifications.initialize());
    int prompts = 0;
    notifications.setSelfUpdatePrompt([&prompts] { ++prompts; });

    const auto makeController = [&](std::chrono::milliseconds period) {
        RizavurAdirController::Parts parts;
        parts.catalogService =
            std::make_shared<CatalogService>(std::chrono::seconds(12), world.site().url(), [runningHub] { return runningHub; });
        parts.installedVersionService = std::make_shared<InstalledVersionService>();
        parts.installerService =
            std::make_shared<InstallerService>(systemMachine(), std::chrono::seconds(12), scratch.filePath("downloads"));
        parts.notifications = &notifications;
        parts.runningVersion = [runningHub] { return runningHub; };
        parts.vendorHost = site::vendorHost();
        parts.installPause = std::chrono::milliseconds(10);
        parts.refreshPeriod = period;
        return RizavurAdirController::create(std::move(parts));
    };

    // How long one refresh takes here, with a controller of its own.
    QList<double> durations;
    {
        const auto probe = makeController(std::chrono::hours(1));
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer timer;
            timer.start();
            test::awaitTask(probe->refresh(true));
            durations.append(double(timer.elapsed()));
        }
        probe->dispose();
    }
    const auto period = std::chrono::milliseconds(std::max<qint64>(10, qint64(median(durations) * 1.5)));
    settle(std::chrono::milliseconds(200));
    world.takeRuns();
    const Figures before = measure(0);

    const auto controller = makeController(period);
    const QStringList installIds{QStringLiteral("drennik"), QStringLiteral("brevanta"), QStringLiteral("tessaly")};
    // Each running install with the row it was started on, whose error tells how it ended.
    std::vector<std::pair<QCoro::Task<>, std::shared_ptr<AppRowState>>> installs;
    int installsStarted = 0, installsFailed = 0, done = 0, failedRefreshes = 0;
    QList<std::shared_ptr<AppRowState>> lastRows;
    QEventLoop loop;
    int stopAt = 0;

    // What a refresh that went well gives: every release known before still known, and every app
    // found installed before still found.
    const auto refreshFailed = [&](const QList<std::shared_ptr<AppRowState>> &rows) {
        if (controller->catalogNotice())
            return true;
        for (const auto &row : rows) {
            for (const auto &before : lastRows) {
                if (before->entry.id() != row->entry.id())
                    continue;
                if ((before->status.latest && !row->status.latest) ||
                    (before->status.installed.version && !row->status.installed.version))
                    return true;
            }
        }
        return false;
    };
    QObject::connect(controller.get(), &RizavurAdirController::changed, controller.get(), [&] {
        if (controller->loading())
            return;
        if (controller->rows() == lastRows) {
            // An install telling its progress, or else a refresh that threw: a background one
            // leaves no error for the user.
            const bool installing =
                std::any_of(installs.begin(), installs.end(), [](const auto &install) { return !install.first.isReady(); }) ||
                std::any_of(controller->rows().begin(), controller->rows().end(),
                            [](const auto &row) { return row->phase != AppActionPhase::idle; });
            if (!installing)
                ++failedRefreshes;
            return;
        }
        if (refreshFailed(controller->rows()))
            ++failedRefreshes;
        lastRows = controller->rows();
        ++done;
        if (done % installEvery == 0 && done < refreshes) {
            const QString id = installIds[installsStarted % installIds.size()];
            ++installsStarted;
            std::shared_ptr<AppRowState> row;
            for (const auto &listed : controller->rows())
                row = listed->entry.id() == id ? listed : row;
            installs.emplace_back(controller->installOrUpdate(id), row);
        }
        if (done >= stopAt)
            loop.quit();
    });

    // Runs until `target` refreshes have finished, then lets running work end and measures.
    const auto runUntil = [&](int target) {
        stopAt = target;
        if (done < target) {
            controller->startAutoRefresh();
            loop.exec();
        }
        if (QTimer *timer = controller->autoRefreshTimer())
            timer->stop();
        while (std::any_of(installs.begin(), installs.end(), [](const auto &install) { return !install.first.isReady(); }))
            settle(std::chrono::milliseconds(50));
        for (const auto &install : installs)
            installsFailed += install.second && install.second->error ? 1 : 0;
        installs.clear();
        settle(std::chrono::milliseconds(300));
        world.takeRuns();  // the stand-ins' argument log stays small
        return measure(done);
    };

    QElapsedTimer wall;
    wall.start();
    test::awaitTask(controller->refresh());
    lastRows = controller->rows();
    done = 1;
    const Figures start = runUntil(1);
    const Figures middle = runUntil(refreshes / 2);
    const Figures end = runUntil(refreshes);
    const double seconds = wall.elapsed() / 1000.0;
    controller->dispose();

    // Every third install is Tessaly's.
    const int expectedInstallFailures = installsStarted / int(installIds.size());
    const int unexpectedInstallFailures = std::max(0, installsFailed - expectedInstallFailures);
    std::printf("Soak: %d refreshes of the demo catalog (%lld apps), one every %lld ms, %d installs mixed in; "
                "%.0f s, %s\n",
                end.refreshes, qsizetype(controller->rows().size()), qint64(period.count()), installsStarted, seconds,
                notificationServer ? "notifications over the session bus" : "no session bus, notifications off");
    std::printf("  %d refreshes failed, %d installs left an error on their row (Tessaly's installer fails on purpose: "
                "%d expected)\n",
                failedRefreshes, installsFailed, expectedInstallFailures);
    std::printf("\n  %-38s %10s %10s %10s %10s %12s\n", "", "before", "start", "middle", "end", "end-middle");
    const auto line = [&](const char *name, double Figures::*field, const char *format) {
        char cells[5][32];
        const Figures *all[4] = {&before, &start, &middle, &end};
        for (int i = 0; i < 4; ++i)
            std::snprintf(cells[i], sizeof cells[i], format, all[i]->*field);
        std::snprintf(cells[4], sizeof cells[4], "%+.3f", end.*field - middle.*field);
        std::printf("  %-38s %10s %10s %10s %10s %12s\n", name, cells[0], cells[1], cells[2], cells[3], cells[4]);
    };
    const auto countLine = [&](const char *name, auto Figures::*field) {
        const Figures *all[4] = {&before, &start, &middle, &end};
        std::printf("  %-38s", name);
        for (const Figures *f : all)
            std::printf(" %10lld", static_cast<long long>(f->*field));
        std::printf(" %+12lld\n", static_cast<long long>(end.*field - middle.*field));
    };
    line("hub: resident memory, MiB", &Figures::rssMiB, "%.2f");
    line("hub: heap in use (mapped blocks too), MiB", &Figures::heapMiB, "%.3f");
    countLine("hub: open file descriptors", &Figures::fds);
    countLine("hub: child processes (the site is one)", &Figures::childProcesses);
    countLine("hub: live QObjects", &Figures::qobjects);
    std::printf("  (before: after the first refreshes of a probe controller, before the soak's controller existed;\n"
                "   start: after its first refresh)\n");

    // Growth per thousand refreshes from the middle to the end: a leak of a few hundred bytes a
    // refresh shows here, where resident memory would hide it in its swings.
    const double perThousand = 1000.0 / std::max(1, end.refreshes - middle.refreshes);
    std::printf("\n| figure | hub | floor | ratio |\n|---|---|---|---|\n");
    std::printf("| soak, %d refreshes: heap in use with mapped blocks, middle to end | %+.1f KiB (%+.1f KiB per 1000 "
                "refreshes) | — | end/middle %.4fx |\n",
                end.refreshes, 1024 * (end.heapMiB - middle.heapMiB), 1024 * (end.heapMiB - middle.heapMiB) * perThousand,
                end.heapMiB / middle.heapMiB);
    std::printf("| soak: resident memory, middle to end | %+.2f MiB | — | end/middle %.3fx |\n", end.rssMiB - middle.rssMiB,
                end.rssMiB / middle.rssMiB);
    std::printf("| soak: descriptors, child processes, QObjects, middle to end | %+d, %+d, %+lld | — | — |\n",
                end.fds - middle.fds, end.childProcesses - middle.childProcesses,
                static_cast<long long>(end.qobjects - middle.qobjects));
    std::printf("| soak: failed refreshes, unexpected failed installs | %d, %d | — | — |\n", failedRefreshes,
                unexpectedInstallFailures);
    if (failedRefreshes > 0 || unexpectedInstallFailures > 0) {
        std::fprintf(stderr, "soak: %d refreshes and %d installs failed\n", failedRefreshes, unexpectedInstallFailures);
        return 1;
    }
    return 0;
}
