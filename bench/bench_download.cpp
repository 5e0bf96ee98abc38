// Downloads a large installer from the vendor site stand-in with InstallerService and with curl,
// alternately, and reports throughput and this process's peak memory.
//
//   bench_download [SIZE_MIB]      (default 1024)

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

double curlDownload(const QString &url, const QString &out) {
    QFile::remove(out);
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), out, url});
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
        qFatal("curl failed: %s", curl.readAllStandardError().constData());
    const double seconds = clock.nsecsElapsed() / 1e9;
    QFile::remove(out);
    return seconds;
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const qint64 sizeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 size = sizeMiB << 20;
    const qint64 smallSize = 64 << 20;

    QTemporaryDir scratch;
    const QString content = scratch.filePath(QStringLiteral("site"));
    const QString bigDigest = writeInstaller(content + QStringLiteral("/files/big.exe"), size);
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

    const double rssStart = peakRssMiB();
    hubDownload(small, downloads);
    const double rssSmall = peakRssMiB();

    double bestCurl = 1e9;
    Run bestHub{1e9, 1e9};
    for (int round = 0; round < 2; ++round) {
        bestCurl = qMin(bestCurl, curlDownload(bigUrl, scratch.filePath(QStringLiteral("curl.out"))));
        const Run hub = hubDownload(big, downloads);
        if (hub.seconds < bestHub.seconds)
            bestHub = hub;
    }
    const double rssBig = peakRssMiB();

    const double mib = double(sizeMiB);
    std::printf("installer: %lld MiB from the vendor site stand-in, best of 2 runs each\n", sizeMiB);
    std::printf("curl:               %7.2f s  %8.1f MiB/s\n", bestCurl, mib / bestCurl);
    std::printf("hub, body on disk:  %7.2f s  %8.1f MiB/s  (%.0f %% of curl)\n", bestHub.transferSeconds,
                mib / bestHub.transferSeconds, 100.0 * bestCurl / bestHub.transferSeconds);
    std::printf("hub, digest checked:%7.2f s  %8.1f MiB/s  (%.0f %% of curl)\n", bestHub.seconds,
                mib / bestHub.seconds, 100.0 * bestCurl / bestHub.seconds);
    std::printf("peak RSS: %.1f MiB at start, %.1f MiB after a 64 MiB download, %.1f MiB after the %lld MiB ones\n",
                rssStart, rssSmall, rssBig, sizeMiB);
    return 0;
}
