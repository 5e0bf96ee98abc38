// Downloads a large installer from the vendor site stand-in with InstallerService and with curl,
// alternately, and reports throughput, the time of the SHA-256 check beside sha256sum on the same
// file, and this process's peak memory.
//
// Take figures from the optimised build, not from the Debug one:
//
//   scripts/build.sh bench
//   build/bench/bench/bench_download [SIZE_MIB] [ROUNDS]      (defaults: 1024 MiB, 3 rounds)
//
// It needs node (with `npm ci` done in vendor-site/), curl and sha256sum. The machine's load
// average is printed before and after, since other work on the machine moves every figure.

#include "services/installer_service.h"
#include "support/await_task.h"
#include "support/vendor_site.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace quendra;

namespace {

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

// Writes `size` bytes of random data and gives their SHA-256.
QString writeInstaller(const QString &path, qint64 size) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(4 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        const QByteArray part = block.left(qMin<qint64>(block.size(), size - written));
        file.write(part);
        hash.addData(part);
    }
    return QString::fromLatin1(hash.result().toHex());
}

struct Run {
    double seconds = 0;          // request to file given back (digest checked)
    double transferSeconds = 0;  // request to last byte on disk
};

Run hubDownload(const AppRelease &release, const QString &folder) {
    QDir(folder).removeRecursively();
    InstallerService service(systemMachine(), std::chrono::seconds(12), folder);
    QElapsedTimer clock;
    double lastByte = 0;
    clock.start();
    test::awaitTask(service.downloadRelease(release, [&](qint64 received, qint64 total) {
        if (received > 0 && received == total)
            lastByte = clock.nsecsElapsed() / 1e9;
    }));
    const double total = clock.nsecsElapsed() / 1e9;
    QDir(folder).removeRecursively();
    return {total, lastByte};
}

// Runs a program to its end and gives the seconds it took.
double timedRun(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return clock.nsecsElapsed() / 1e9;
}

double curlDownload(const QString &url, const QString &out) {
    QFile::remove(out);
    const double seconds = timedRun(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), out, url});
    QFile::remove(out);
    return seconds;
}

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double best(const QList<double> &values) { return *std::min_element(values.begin(), values.end()); }

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const qint64 sizeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int rounds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 3;
    const qint64 size = sizeMiB << 20;
    const qint64 smallSize = 64 << 20;

    QTemporaryDir scratch;
    const QString content = scratch.filePath(QStringLiteral("site"));
    const QString bigFile = content + QStringLiteral("/files/big.exe");
    const QString bigDigest = writeInstaller(bigFile, size);
    const QString smallDigest = writeInstaller(content + QStringLiteral("/files/small.exe"), smallSize);

    test::VendorSite::Options options;
    options.contentDir = content;
    options.logRequests = false;
    test::VendorSite site(options);
    const QString bigUrl = site.url() + QStringLiteral("/files/big.exe");
    const AppRelease big(QStringLiteral("1.0.0"), bigUrl, QStringLiteral("big.exe"), bigDigest);
    const AppRelease small(QStringLiteral("1.0.0"), site.url() + QStringLiteral("/files/small.exe"),
                           QStringLiteral("small.exe"), smallDigest);
    const QString downloads = scratch.filePath(QStringLiteral("downloads"));

    const QByteArray loadBefore = loadAverage();
    const double rssStart = peakRssMiB();
    hubDownload(small, downloads);
    const double rssSmall = peakRssMiB();

    QList<double> curl, transfer, checked, digest, sha256sum;
    for (int round = 0; round < rounds; ++round) {
        curl << curlDownload(bigUrl, scratch.filePath(QStringLiteral("curl.out")));
        const Run hub = hubDownload(big, downloads);
        transfer << hub.transferSeconds;
        checked << hub.seconds;
        digest << hub.seconds - hub.transferSeconds;
        sha256sum << timedRun(QStringLiteral("sha256sum"), {bigFile});
    }
    const double rssBig = peakRssMiB();
    const QByteArray loadAfter = loadAverage();

    const double mib = double(sizeMiB);
    auto line = [&](const char *name, const QList<double> &seconds, bool againstCurl) {
        std::printf("%-22s best %6.2f s %7.1f MiB/s   median %6.2f s %7.1f MiB/s", name, best(seconds),
                    mib / best(seconds), median(seconds), mib / median(seconds));
        if (againstCurl)
            std::printf("   (%3.0f %% / %3.0f %% of curl)", 100.0 * best(curl) / best(seconds),
                        100.0 * median(curl) / median(seconds));
        std::printf("\n");
    };
    std::printf("installer: %lld MiB from the vendor site stand-in, %d rounds (curl, then the hub, then sha256sum)\n",
                sizeMiB, rounds);
    std::printf("load average before: %s, after: %s\n", loadBefore.constData(), loadAfter.constData());
    line("curl", curl, false);
    line("hub, body on disk", transfer, true);
    line("hub, digest checked", checked, true);
    line("hub, digest step", digest, false);
    line("sha256sum, same file", sha256sum, false);
    std::printf("peak RSS: %.1f MiB at start, %.1f MiB after a 64 MiB download, %.1f MiB after the %lld MiB ones\n",
                rssStart, rssSmall, rssBig, sizeMiB);
    return 0;
}
