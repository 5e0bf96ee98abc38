// A large installer through a link that drops every 64 MiB, beside the same installer through an
// unbroken link, in one run on the vendor site stand-in:
//
// - bytes fetched again: what the stand-in sent for the installer beyond the installer's size,
//   from its transfer log (goal: at most 5 % of the file);
// - time: the broken download less its pauses between attempts, over the unbroken download
//   (goal: at most 1.2x); and the same less also the 50 ms the stand-in holds each dropped
//   connection before it resets it (vendor-site/README.md), which is the link's time, not the
//   hub's: a client cannot tell a drop before it comes.
//
// The hub's download policy is used as it ships (30 s stall limit, 1 s then 4 s pauses, a retry
// count renewed by each attempt that brought a mebibyte) except for the jitter, which is off so
// that the pauses are known: every attempt here brings 64 MiB, so each pause is the first, 1 s.
// Take figures from the optimised build:
//
//   scripts/build.sh bench
//   build/bench/bench/bench_resume [SIZE_MIB] [ROUNDS]      (defaults: 512 MiB, 3 rounds)
//
// It needs node (with `npm ci` done in vendor-site/) and about three times the installer's size
// free in the temporary folder (TMPDIR). The output ends with the rows scripts/bench.sh puts into
// the README's table.

#include "figures.h"
#include "random_file.h"
#include "platform/sha256.h"
#include "services/installer_service.h"
#include "support/await_task.h"
#include "support/vendor_site.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace quendra;

namespace {

constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kDropEvery = 64 * kMiB;
// How long the stand-in keeps a connection after the last byte before it resets it.
constexpr double kHoldBeforeReset = 0.050;

// Writes `size` random bytes and gives their SHA-256.
QString writeInstaller(const QString &path, qint64 size) {
    platform::Sha256 digest;
    writeRandomFile(path, size, [&digest](QByteArrayView block) { digest.addData(block); });
    return digest.hexDigest();
}

struct Run {
    double seconds = 0;
    qint64 sent = 0;   // body bytes the stand-in sent for the installer
    int attempts = 0;  // GET bodies it sent
};

Run download(test::VendorSite &site, const AppRelease &release, const DownloadPolicy &policy, const QString &folder) {
    QDir(folder).removeRecursively();
    QDir(folder + QStringLiteral("-partial")).removeRecursively();
    const qsizetype mark = site.transfers().size();
    InstallerService service(systemMachine(), std::chrono::seconds(12), folder, policy, folder + QStringLiteral("-partial"));
    QElapsedTimer clock;
    clock.start();
    test::awaitTask(service.downloadRelease(release, {}));
    Run run;
    run.seconds = clock.nsecsElapsed() / 1e9;
    service.dispose();
    // The log line of a body is written once it has ended; the last one may follow the answer.
    QElapsedTimer wait;
    wait.start();
    QStringList lines;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        lines = site.transfers().mid(mark);
        run.sent = 0;
        for (const QString &line : lines)
            run.sent += line.section(u' ', 3, 3).toLongLong();
    } while (run.sent < QFileInfo(folder + u'/' + release.filename()).size() && wait.elapsed() < 10000);
    run.attempts = int(lines.size());
    QDir(folder).removeRecursively();
    return run;
}

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const qint64 sizeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 512;
    const int rounds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 3;
    const qint64 size = sizeMiB * kMiB;

    QTemporaryDir scratch;
    if (!scratch.isValid())
        qFatal("no temporary folder");
    const QStorageInfo disk(scratch.path());
    if (disk.bytesAvailable() < 3 * size + 256 * kMiB)
        qFatal("%s has %lld MiB free, %lld MiB are needed: point TMPDIR at a roomier folder", qPrintable(scratch.path()),
               disk.bytesAvailable() / kMiB, (3 * size + 256 * kMiB) / kMiB);

    const QString content = scratch.filePath(QStringLiteral("site"));
    const QString digest = writeInstaller(content + QStringLiteral("/files/installer.exe"), size);
    test::VendorSite::Options options;
    options.contentDir = content;
    test::VendorSite site(options);
    const AppRelease release(QStringLiteral("1.0.0"), site.url() + QStringLiteral("/files/installer.exe"),
                             QStringLiteral("installer.exe"), digest, true);
    const QString routes = content + QStringLiteral("/_routes.json");
    const QByteArray dropping = "{\"/files/installer.exe\": {\"dropAfter\": " + QByteArray::number(kDropEvery) + "}}";

    DownloadPolicy policy;
    policy.jitter = 0;
    const double pause = double(detail::retryDelay(policy, 1, 0)->count()) / 1000.0;

    const QByteArray loadBefore = loadAverage();
    QList<double> unbroken, broken, brokenLessPauses, brokenLessLinkTime, refetched;
    int attempts = 0;
    for (int round = 0; round < rounds; ++round) {
        // Alternated, each first in every other round.
        for (const bool drops : round % 2 == 0 ? QList<bool>{false, true} : QList<bool>{true, false}) {
            QFile file(routes);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(drops ? dropping : QByteArray("{}")) < 0)
                qFatal("cannot write the stand-in's routes");
            file.close();
            const Run run = download(site, release, policy, scratch.filePath(QStringLiteral("downloads")));
            if (!drops) {
                unbroken << run.seconds;
                continue;
            }
            attempts = run.attempts;
            broken << run.seconds;
            brokenLessPauses << run.seconds - pause * (run.attempts - 1);
            brokenLessLinkTime << run.seconds - (pause + kHoldBeforeReset) * (run.attempts - 1);
            refetched << 100.0 * double(run.sent - size) / double(size);
        }
    }
    const QByteArray loadAfter = loadAverage();

    const double mib = double(sizeMiB);
    std::printf("A %lld MiB installer through a link that drops every %lld MiB, beside an unbroken link, %d rounds alternated\n",
                sizeMiB, kDropEvery / kMiB, rounds);
    std::printf("load average before: %s, after: %s\n", loadBefore.constData(), loadAfter.constData());
    std::printf("  %-40s median %6.2f s %7.1f MiB/s\n", "unbroken link", median(unbroken), mib / median(unbroken));
    std::printf("  %-40s median %6.2f s, %d attempts, %.0f s of pauses\n", "link dropping every 64 MiB", median(broken),
                attempts, pause * (attempts - 1));
    std::printf("  %-40s median %6.2f s %7.1f MiB/s\n", "the same less its pauses", median(brokenLessPauses),
                mib / median(brokenLessPauses));
    std::printf("  %-40s median %6.2f s %7.1f MiB/s\n", "the same less the resets' 50 ms holds", median(brokenLessLinkTime),
                mib / median(brokenLessLinkTime));
    std::printf("  %-40s median %6.2f %% of the file (goal: at most 5 %%)\n", "bytes fetched again", median(refetched));
    std::printf("  %-40s %.2fx (goal: at most 1.2x)\n", "time less pauses over unbroken", median(brokenLessPauses) / median(unbroken));

    std::printf("\n| figure | hub | floor | ratio |\n|---|---|---|---|\n");
    std::printf("| resumed download: bytes fetched again, %lld MiB dropping every 64 MiB | %.2f %% of the file | 0 %% | goal <= 5 %% |\n",
                sizeMiB, median(refetched));
    // The goal's own terms: the whole time beside an unbroken download plus the pauses it must wait.
    std::printf("| resumed download: time vs an unbroken link plus its %.0f s of pauses | %.2f s | %.2f s (unbroken + pauses) | "
                "%.2fx |\n",
                pause * (attempts - 1), median(broken), median(unbroken) + pause * (attempts - 1),
                median(broken) / (median(unbroken) + pause * (attempts - 1)));
    std::printf("| resumed download: time less %.0f s of pauses vs an unbroken link | %.2f s | %.2f s (unbroken) | %.2fx |\n",
                pause * (attempts - 1), median(brokenLessPauses), median(unbroken), median(brokenLessPauses) / median(unbroken));
    std::printf("| resumed download: time less the pauses and the stand-in's 50 ms before each reset vs unbroken | %.2f s | "
                "%.2f s (unbroken) | %.2fx |\n",
                median(brokenLessLinkTime), median(unbroken), median(brokenLessLinkTime) / median(unbroken));
    return 0;
}
