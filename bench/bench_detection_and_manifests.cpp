// The hub's own cost of detecting installed apps and of fetching release manifests, beside the
// cost of the parts it waits for: the "reg"/"powershell" stand-ins run directly, and plain GET
// requests over one reused connection to the vendor site stand-in.
//
//   bench_detection_and_manifests [N]      (N entries and N manifests, default 50)

#include "figures.h"
#include "process_replay.h"
#include "services/catalog_service.h"
#include "services/installed_version_service.h"
#include "support/vendor_site.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <vector>

#include <cstdio>

using namespace quendra;

namespace {

constexpr int kRounds = 3;

// The division needs a count of at least 1, which main ensures by raising N to 1 before it runs
// either benchmark.
void print(const char *what, double totalMs, int count) {
    std::printf("  %-46s %9.1f ms  %7.2f ms each\n", what, totalMs, totalMs / count);
}

// N apps spread over the ways an app is found: a GUID key in each of the four uninstall roots,
// the display name only, a program folder, and not installed at all.
QList<CatalogEntry> prepareMachine(const QString &root, int n) {
    // The order matters: ways 0 to 3 index this list directly, and way 4 takes keyRoots[2], the
    // plain per-user root.
    const QStringList keyRoots{
        QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
        QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
        QStringLiteral("HKEY_CURRENT_USER\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall")};
    QByteArray registry;
    QList<CatalogEntry> entries;
    for (int i = 0; i < n; ++i) {
        // The number is padded to three digits, so 7 gives Benchapp007, and below 1000 entries no
        // name is the beginning of another.
        const QString name = QStringLiteral("Benchapp%1").arg(i, 3, 10, QLatin1Char('0'));
        CatalogEntry::Fields fields;
        fields.id = name.toLower();
        fields.name = name;
        // Every entry carries a GUID, also those whose GUID is in no registry key, so the entry
        // itself does not tell which way will find it. Entry 12 ends in 000000000012.
        fields.registryGuid = QStringLiteral("{B0000000-0000-0000-0000-%1}").arg(i, 12, 10, QLatin1Char('0'));
        fields.executable = name + QStringLiteral(".exe");
        fields.searchFolders = {name};
        // Way 6 matches no branch below and leaves nothing on the machine. With the default 50
        // entries, 29 get a GUID key, 7 a name-only key, 7 a program folder and 7 nothing, so 43
        // are there to be found.
        const int way = i % 7;
        if (way < 4) {
            registry += "[" + (keyRoots[way] + u'\\' + *fields.registryGuid).toUtf8() + "]\n";
            registry += "DisplayName\tREG_SZ\t" + name.toUtf8() + "\nDisplayVersion\tREG_SZ\t1." +
                        QByteArray::number(i) + ".0\nInstallLocation\tREG_SZ\tC:\\Apps\\" + name.toUtf8() + "\n";
        } else if (way == 4) {
            // The key is named after the app instead of its GUID, and the display name has a
            // suffix, so neither the GUID nor an exact comparison with the entry's name matches
            // it.
            registry += "[" + (keyRoots[2] + u'\\' + name).toUtf8() + "]\n";
            registry += "DisplayName\tREG_SZ\t" + name.toUtf8() + " (64-bit)\nDisplayVersion\tREG_SZ\t2.0.0\n";
        } else if (way == 5) {
            // This folder has to agree with the ProgramFiles variable benchDetection sets. It is
            // made first because QFile does not create missing parent folders.
            const QString folder = root + QStringLiteral("/Program Files/") + name;
            QDir().mkpath(folder);
            QFile exe(folder + u'/' + *fields.executable);
            exe.open(QIODevice::WriteOnly);
            exe.write("MZ\nWINEMU-VERSIONINFO\nProductVersion=3.0.0\nFileVersion=3.0.0.0\n");
        }
        // The move comes last, since the branches above still read the GUID and the executable's
        // name from fields.
        entries.append(CatalogEntry(std::move(fields)));
    }
    QDir().mkpath(root + QStringLiteral("/machine"));
    QFile file(root + QStringLiteral("/machine/registry.txt"));
    file.open(QIODevice::WriteOnly);
    file.write(registry);
    return entries;
}

// The entries are detected one after another, so the time is the sum of the single detections.
// Both parameters are references kept across suspensions: the caller has to keep the service and
// the list alive until the task ends, as waitFor does.
QCoro::Task<int> detectAll(const InstalledVersionService &service, const QList<CatalogEntry> &entries) {
    int found = 0;
    for (const CatalogEntry &entry : entries)
        found += (co_await service.detect(entry)).isFound();
    co_return found;
}

void benchDetection(int n) {
    QTemporaryDir dir;
    const QList<CatalogEntry> entries = prepareMachine(dir.path(), n);
    const QString log = dir.path() + QStringLiteral("/calls.log");
    qputenv("PATH", (test::winemuBinDir() + u':' + qEnvironmentVariable("PATH")).toLocal8Bit());
    qputenv("QUENDRA_WINEMU_ROOT", (dir.path() + QStringLiteral("/machine")).toLocal8Bit());
    qputenv("QUENDRA_WINEMU_LOG", log.toLocal8Bit());
    qputenv("ProgramFiles", (dir.path() + QStringLiteral("/Program Files")).toLocal8Bit());
    qunsetenv("ProgramFiles(x86)");
    qunsetenv("LOCALAPPDATA");
    qunsetenv("USERPROFILE");

    const InstalledVersionService service;
    QList<double> hub, floor;
    int found = 0;
    QStringList calls;
    for (int round = 0; round < kRounds; ++round) {
        // Each round starts without a log, so the calls read back below are those of this round
        // alone and the floor replays the same number of runs.
        QFile::remove(log);
        QElapsedTimer timer;
        timer.start();
        found = QCoro::waitFor(detectAll(service, entries));
        hub.append(timer.nsecsElapsed() / 1e6);

        QFile file(log);
        file.open(QIODevice::ReadOnly);
        calls = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // Logging is off during the replay, which would otherwise record its own runs, and is
        // switched on again for the next round.
        qunsetenv("QUENDRA_WINEMU_LOG");
        floor.append(replay(calls));
        qputenv("QUENDRA_WINEMU_LOG", log.toLocal8Bit());
    }
    // The hub's own cost is a difference of two medians, which may come from different rounds.
    // With much noise on the machine it can even be negative. The counts printed with it are those
    // of the last round.
    const double h = median(hub), f = median(floor);
    std::printf("Detection of %d entries (%d found, %lld stand-in runs), median of %d rounds\n", n, found,
                qsizetype(calls.size()), kRounds);
    print("hub: detect() for every entry", h, n);
    print("floor: the same stand-in runs, straight", f, n);
    print("hub's own cost (hub - floor)", h - f, n);
}

// The base is taken by value, so the coroutine's frame holds its own copy across suspensions. A
// fetch that gives no release adds 0 to the count and the loop goes on.
QCoro::Task<int> fetchAll(CatalogService &service, const QList<CatalogEntry> &entries, QString base) {
    int releases = 0;
    for (const CatalogEntry &entry : entries)
        releases += (co_await service.fetchLatestRelease(entry, base)).has_value();
    co_return releases;
}

// Every entry must have a manifest URL, as it is dereferenced unchecked; benchManifests sets one
// for each.
double rawGets(QNetworkAccessManager &http, const QList<CatalogEntry> &entries) {
    QElapsedTimer timer;
    timer.start();
    for (const CatalogEntry &entry : entries) {
        QNetworkReply *reply = http.get(QNetworkRequest(QUrl(*entry.latestManifestUrl())));
        // The nested loop runs until this reply has finished, so requests go out one at a time, as
        // in fetchAll.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->readAll();
        // Without this the replies would pile up as children of the manager until it is destroyed.
        reply->deleteLater();
    }
    return timer.nsecsElapsed() / 1e6;
}

void benchManifests(int n) {
    test::VendorSite site(test::VendorSite::Options{QString(), 0, false, {}});
    QList<CatalogEntry> entries;
    for (int i = 0; i < n; ++i) {
        const QString id = QStringLiteral("app%1").arg(i);
        // For entry 7 this gives version 1.7.0 and /downloads/app7/Setup.exe. Only the manifest is
        // written, no installer, and the digest is simply 64 hex digits, the length of a SHA-256.
        site.writeFile(QStringLiteral("downloads/%1/latest.json").arg(id),
                       QStringLiteral(R"({"version":"1.%1.0","downloadUrl":"/downloads/%2/Setup.exe","filename":"Setup.exe","sha256":"%3"})")
                           .arg(i).arg(id, QString(64, u'a')).toUtf8());
        CatalogEntry::Fields fields;
        fields.id = id;
        fields.name = id;
        fields.latestManifestUrl = site.url() + QStringLiteral("/downloads/%1/latest.json").arg(id);
        entries.append(CatalogEntry(std::move(fields)));
    }

    const auto service = std::make_shared<CatalogService>(std::chrono::seconds(12), site.url());
    QNetworkAccessManager http;
    QCoro::waitFor(fetchAll(*service, entries, site.url()));  // warm both connections
    rawGets(http, entries);

    QList<double> hub, raw;
    int releases = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        releases = QCoro::waitFor(fetchAll(*service, entries, site.url()));
        hub.append(timer.nsecsElapsed() / 1e6);
        raw.append(rawGets(http, entries));
    }
    const double h = median(hub), r = median(raw);
    std::printf("Release manifests: %d fetched (%d releases), median of %d rounds\n", n, releases, kRounds);
    print("hub: fetchLatestRelease() for every entry", h, n);
    print("raw: GET with connection reuse", r, n);
    print("hub's own cost (hub - raw)", h - r, n);
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Text that is not a number converts to 0 and so becomes 1, which keeps the averages from
    // dividing by zero.
    const int n = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 50;
    benchDetection(n);
    benchManifests(n);
    return 0;
}
