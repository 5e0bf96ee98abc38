// The download path beside its floors, in one run on the vendor site stand-in:
//
// - a verified download (InstallerService::downloadRelease with a digest) alternated with curl's
//   plain download of the same installer, the order swapped every round: the body on disk, and
//   the installer given back after its SHA-256 check, each beside curl's own transfer time
//   (`-w %{time_total}`, which leaves out its process start, as the hub's clock does);
// - a verified download by a process of its own (start to exit) beside the pipeline
//   `curl URL | openssl dgst -sha256` (start to exit), the fair floor of a download with its
//   check, and the CPU time each takes per GiB: the hub's beside curl's plus the digest's;
// - the hub's SHA-256 over the same file, in a process of its own, beside `openssl dgst
//   -sha256`, both timed from start to exit;
// - the peak memory (VmHWM) of a process that makes one verified download, for 64 MiB, 512 MiB and
//   2 GiB installers reached through a redirect, beside the same process downloading a 64 KiB one.
//
// Take figures from the optimised build, not from the Debug one:
//
//   scripts/build.sh bench
//   build/bench/bench/bench_download [SIZE_MIB] [ROUNDS]      (defaults: 512 MiB, 3 rounds)
//
// It needs node (with `npm ci` done in vendor-site/), curl, sha256sum and openssl, and room for
// the installers (about 3 GiB) in the temporary folder (TMPDIR). The machine's load average is
// printed before and after, since other work on the machine moves every figure: read the ratios.
// The output ends with the rows scripts/bench.sh puts into the README's table.

#include "figures.h"
#include "random_file.h"
#include "platform/process_memory.h"
#include "platform/sha256.h"
#include "services/installer_service.h"
#include "support/await_task.h"
#include "support/vendor_site.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

using namespace quendra;

namespace {

constexpr qint64 kMiB = 1 << 20;

// Peak resident set size of this process so far, in MiB.
double peakRssMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Runs a program to its end and gives its standard output.
QByteArray run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

// The digest the first word of a tool's output gives (sha256sum: "HEX  FILE"; openssl dgst -r:
// "HEX *FILE").
QString digestOf(const QByteArray &output) { return QString::fromLatin1(output.split(' ').first().trimmed()); }

// Writes `size` random bytes and gives their SHA-256 as sha256sum prints it.
QString writeInstaller(const QString &path, qint64 size) {
    writeRandomFile(path, size);
    return digestOf(run(QStringLiteral("sha256sum"), {path}));
}

// The hub's SHA-256 of a file, read in chunks as a download writes them.
QString hubDigestOfFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        qFatal("cannot read %s", qPrintable(path));
    platform::Sha256 digest;
    QByteArray buffer(kMiB, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0)
            qFatal("cannot read %s", qPrintable(path));
        if (read == 0)
            break;
        digest.addData(QByteArrayView(buffer.constData(), read));
    }
    return digest.hexDigest();
}

struct Download {
    double lastByte = 0;  // request to the last byte written
    double verified = 0;  // request to the file given back, its digest checked
};

Download hubDownload(const AppRelease &release, const QString &folder) {
    QDir(folder).removeRecursively();
    InstallerService service(systemMachine(), std::chrono::seconds(12), folder);
    QElapsedTimer clock;
    Download times;
    clock.start();
    test::awaitTask(service.downloadRelease(release, [&](qint64 received, qint64 total) {
        if (received > 0 && received == total)
            times.lastByte = clock.nsecsElapsed() / 1e9;
    }));
    times.verified = clock.nsecsElapsed() / 1e9;
    QDir(folder).removeRecursively();
    return times;
}

// curl's own time for the transfer, from before it connects to the last byte written.
double curlDownload(const QString &url, const QString &out) {
    QFile::remove(out);
    const QByteArray seconds = run(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), out,
                                                            QStringLiteral("-w"), QStringLiteral("%{time_total}"), url});
    QFile::remove(out);
    return seconds.trimmed().toDouble();
}

// CPU time (user and system) of the children this process has waited for, in seconds.
double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct ProcessRun {
    double seconds = 0;     // start to exit
    double cpuSeconds = 0;  // of the process and the children it waited for
    QByteArray output;
};

// Runs a program (and what it starts and waits for) to its end: its wall time and CPU time.
ProcessRun timedProcess(const QString &program, const QStringList &arguments) {
    const double cpuBefore = childrenCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    ProcessRun result;
    result.output = run(program, arguments);
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.cpuSeconds = childrenCpuSeconds() - cpuBefore;
    return result;
}

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

// The child process of the memory figures: one verified download, as the hub sets up its
// allocator, then its peak resident memory in MiB on standard output.
int peakMemoryOfOneDownload(const QString &url, const QString &digest, const QString &folder) {
    // Named as by a manifest that came over https, so the digest vouches for plain http.
    const AppRelease release(QStringLiteral("1.0.0"), url, QStringLiteral("installer.exe"), digest, true);
    hubDownload(release, folder);
    std::printf("%.2f\n", peakRssMiB());
    return 0;
}

// The child process of the pipeline figures: one verified download, as the hub makes it.
int oneVerifiedDownload(const QString &url, const QString &digest, const QString &folder) {
    // Named as by a manifest that came over https, so the digest vouches for plain http.
    const AppRelease release(QStringLiteral("1.0.0"), url, QStringLiteral("installer.exe"), digest, true);
    hubDownload(release, folder);
    return 0;
}

// The child process of the digest figures: the hub's SHA-256 of a file on standard output.
int digestOfFile(const QString &path) {
    std::printf("%s\n", qPrintable(hubDigestOfFile(path)));
    return 0;
}

double peakMemoryInChild(const QString &url, const QString &digest, const QString &folder) {
    const QByteArray output = run(QCoreApplication::applicationFilePath(),
                                  {QStringLiteral("--peak-memory-of-one-download"), url, digest, folder});
    return output.trimmed().toDouble();
}

QString sizeName(qint64 bytes) {
    if (bytes >= 1024 * kMiB && bytes % (1024 * kMiB) == 0)
        return QStringLiteral("%1 GiB").arg(bytes / (1024 * kMiB));
    if (bytes >= kMiB)
        return QStringLiteral("%1 MiB").arg(bytes / kMiB);
    return QStringLiteral("%1 KiB").arg(bytes / 1024);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 5 && QByteArray(argv[1]) == "--peak-memory-of-one-download") {
        platform::setUpAllocator();
        QCoreApplication app(argc, argv);
        return peakMemoryOfOneDownload(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                       QString::fromLocal8Bit(argv[4]));
    }
    if (argc == 5 && QByteArray(argv[1]) == "--one-verified-download") {
        platform::setUpAllocator();
        QCoreApplication app(argc, argv);
        return oneVerifiedDownload(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                   QString::fromLocal8Bit(argv[4]));
    }
    if (argc == 3 && QByteArray(argv[1]) == "--digest-of-file")
        return digestOfFile(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    const qint64 sizeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 512;
    const int rounds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 3;
    const qint64 size = sizeMiB * kMiB;
    const QList<qint64> memorySizes{64 * kMiB, 512 * kMiB, 2048 * kMiB};
    const qint64 floorSize = 64 * 1024;

    QTemporaryDir scratch;
    if (!scratch.isValid())
        qFatal("no temporary folder");
    // The largest installer is there twice at a time: on the stand-in and in the downloads.
    const qint64 needed = 2 * std::max(size, memorySizes.last()) + size + 256 * kMiB;
    const QStorageInfo disk(scratch.path());
    if (disk.bytesAvailable() < needed)
        qFatal("%s has %lld MiB free, %lld MiB are needed: point TMPDIR at a roomier folder",
               qPrintable(scratch.path()), disk.bytesAvailable() / kMiB, needed / kMiB);

    const QString content = scratch.filePath(QStringLiteral("site"));
    const QString downloads = scratch.filePath(QStringLiteral("downloads"));
    QDir().mkpath(content + QStringLiteral("/files"));
    test::VendorSite::Options options;
    options.contentDir = content;
    options.logRequests = false;
    test::VendorSite site(options);
    auto filePath = [&](qint64 bytes) { return content + QStringLiteral("/files/installer-%1.exe").arg(bytes); };
    auto fileUrl = [&](qint64 bytes) { return site.url() + QStringLiteral("/files/installer-%1.exe").arg(bytes); };

    const QByteArray loadBefore = loadAverage();

    // Throughput: curl, the hub, the pipeline, the hub's own process and the two digests of the
    // same file, alternated, who goes first swapped every round.
    const QString bigFile = filePath(size);
    const QString bigDigest = writeInstaller(bigFile, size);
    const AppRelease big(QStringLiteral("1.0.0"), fileUrl(size), QStringLiteral("installer.exe"), bigDigest, true);
    const QString self = QCoreApplication::applicationFilePath();
    // The floor of a download with its check: the body goes from curl to the digest through a pipe.
    const QString pipeline = QStringLiteral("set -o pipefail; curl -sS '%1' | openssl dgst -sha256 -r").arg(fileUrl(size));
    QList<double> curl, lastByte, verified, hubProcess, hubProcessCpu, piped, pipedCpu, hubDigest, openssl;
    for (int round = 0; round < rounds; ++round) {
        const bool hubFirst = round % 2 == 1;
        if (!hubFirst)
            curl << curlDownload(fileUrl(size), scratch.filePath(QStringLiteral("curl.out")));
        const Download hub = hubDownload(big, downloads);
        lastByte << hub.lastByte;
        verified << hub.verified;
        if (hubFirst)
            curl << curlDownload(fileUrl(size), scratch.filePath(QStringLiteral("curl.out")));

        const auto runPipeline = [&] {
            const ProcessRun run = timedProcess(QStringLiteral("bash"), {QStringLiteral("-c"), pipeline});
            if (digestOf(run.output) != bigDigest)
                qFatal("the pipeline's SHA-256 differs from sha256sum's");
            piped << run.seconds;
            pipedCpu << run.cpuSeconds;
        };
        if (!hubFirst)
            runPipeline();
        const ProcessRun own =
            timedProcess(self, {QStringLiteral("--one-verified-download"), fileUrl(size), bigDigest, downloads});
        hubProcess << own.seconds;
        hubProcessCpu << own.cpuSeconds;
        if (hubFirst)
            runPipeline();

        const auto runOpenssl = [&] {
            const ProcessRun run = timedProcess(QStringLiteral("openssl"), {"dgst", "-sha256", "-r", bigFile});
            if (digestOf(run.output) != bigDigest)
                qFatal("openssl's SHA-256 differs from sha256sum's");
            openssl << run.seconds;
        };
        if (!hubFirst)
            runOpenssl();
        const ProcessRun digest = timedProcess(self, {QStringLiteral("--digest-of-file"), bigFile});
        if (digestOf(digest.output) != bigDigest)
            qFatal("the hub's SHA-256 differs from sha256sum's");
        hubDigest << digest.seconds;
        if (hubFirst)
            runOpenssl();
    }
    if (!memorySizes.contains(size))
        QFile::remove(bigFile);

    // Memory: each size in a process of its own, so one peak does not hide the next, and each
    // reached through a redirect, as installers often are.
    QByteArray routes = "{";
    for (const qint64 bytes : QList<qint64>{floorSize} + memorySizes) {
        routes += QStringLiteral(R"(%1"/files/redirect-%2.exe": {"status": 302, "headers": {"Location": "/files/installer-%2.exe"}})")
                      .arg(routes.size() > 1 ? QStringLiteral(", ") : QString())
                      .arg(bytes)
                      .toUtf8();
    }
    QFile routesFile(content + QStringLiteral("/_routes.json"));
    if (!routesFile.open(QIODevice::WriteOnly) || routesFile.write(routes + "}") < 0)
        qFatal("cannot write the stand-in's routes");
    routesFile.close();
    QList<QPair<qint64, double>> peaks;
    double floorPeak = 0;
    for (const qint64 bytes : QList<qint64>{floorSize} + memorySizes) {
        const QString digest = bytes == size ? bigDigest : writeInstaller(filePath(bytes), bytes);
        const QString url = site.url() + QStringLiteral("/files/redirect-%1.exe").arg(bytes);
        const double peak = peakMemoryInChild(url, digest, downloads);
        QFile::remove(filePath(bytes));
        if (bytes == floorSize)
            floorPeak = peak;
        else
            peaks.append({bytes, peak});
    }
    const QByteArray loadAfter = loadAverage();

    const double mib = double(sizeMiB);
    auto line = [&](const char *name, const QList<double> &seconds) {
        std::printf("  %-34s median %6.2f s %7.1f MiB/s   best %6.2f s %7.1f MiB/s\n", name, median(seconds),
                    mib / median(seconds), best(seconds), mib / best(seconds));
    };
    std::printf("Download of a %lld MiB installer from the vendor site stand-in, %d rounds alternated\n", sizeMiB,
                rounds);
    std::printf("load average before: %s, after: %s\n", loadBefore.constData(), loadAfter.constData());
    line("curl, plain download (its own time)", curl);
    line("hub, body on disk", lastByte);
    line("hub, verified installer", verified);
    line("curl | openssl dgst -sha256 (processes)", piped);
    line("hub, verified, a process of its own", hubProcess);
    line("hub SHA-256 of the file (a process)", hubDigest);
    line("openssl dgst -sha256 (a process)", openssl);
    const double gib = mib / 1024;
    std::printf("  CPU time per GiB: hub %.2f s, curl | openssl dgst %.2f s (medians)\n", median(hubProcessCpu) / gib,
                median(pipedCpu) / gib);
    std::printf("  reading the file back to hash it would add %.0f %% to the verified download\n",
                100.0 * median(hubDigest) / median(verified));
    std::printf("Peak memory (VmHWM) of a process making one verified download, through a redirect:\n");
    std::printf("  %-34s %6.1f MiB\n", qPrintable(sizeName(floorSize) + QStringLiteral(" installer (floor)")), floorPeak);
    for (const auto &[bytes, peak] : peaks)
        std::printf("  %-34s %6.1f MiB\n", qPrintable(sizeName(bytes) + QStringLiteral(" installer")), peak);

    // Throughput ratios: the hub's speed as a share of its floor's.
    auto speedRow = [&](const char *figure, const QList<double> &hub, const QList<double> &floor, const char *floorName) {
        std::printf("| %s | %.0f MiB/s | %.0f MiB/s (%s) | %.0f %% |\n", figure, mib / median(hub), mib / median(floor),
                    floorName, 100.0 * median(floor) / median(hub));
    };
    std::printf("\n| figure | hub | floor | ratio |\n|---|---|---|---|\n");
    speedRow("download: body on disk vs curl", lastByte, curl, "curl");
    speedRow("download: verified installer vs curl's plain download", verified, curl, "curl");
    speedRow("download: verified installer vs curl piped to openssl dgst (processes)", hubProcess, piped,
             "curl piped to openssl dgst");
    std::printf("| download: CPU time per GiB, verified | %.2f s | %.2f s (curl + openssl dgst) | %.2fx |\n",
                median(hubProcessCpu) / gib, median(pipedCpu) / gib, median(hubProcessCpu) / median(pipedCpu));
    speedRow("SHA-256 of the installer vs OpenSSL (processes)", hubDigest, openssl, "openssl dgst");
    for (const auto &[bytes, peak] : peaks) {
        std::printf("| download: peak memory, %s installer | %.1f MiB | %.1f MiB (%s installer) | %.2fx |\n",
                    qPrintable(sizeName(bytes)), peak, floorPeak, qPrintable(sizeName(floorSize)), peak / floorPeak);
    }
    return 0;
}
