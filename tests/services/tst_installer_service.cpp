#include "core/errors.h"
#include "services/installer_service.h"
#include "support/scripted_http_server.h"
#include "support/test_files.h"
#include "support/vendor_site.h"
#include "support/await_task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <map>

#include <csignal>
#include <sys/resource.h>

using namespace quendra;
using quendra::test::ScriptedHttpServer;
using quendra::test::VendorSite;
using quendra::test::awaitTask;

namespace {

using Progress = QList<QPair<qint64, qint64>>;

QByteArray installerBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

QString sha256Hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The real machine, except that the end of the program and detached starts are recorded, and
// chosen environment variables can be hidden or replaced.
class RecordingMachine final : public Machine {
public:
    QCoro::Task<ProcessOutput> run(QString program, QStringList arguments) override {
        return m_real->run(std::move(program), std::move(arguments));
    }
    QCoro::Task<int> execute(QString path, QStringList arguments) override {
        return m_real->execute(std::move(path), std::move(arguments));
    }
    bool startDetached(const QString &path) override {
        started << path;
        return m_real->startDetached(path);
    }
    void exitProcess(int code) override { exitCode = code; }
    std::optional<QString> environmentVariable(const QString &name) const override {
        if (const auto it = environment.find(name); it != environment.end())
            return it->second;
        return m_real->environmentVariable(name);
    }
    bool directoryExists(const QString &path) const override { return m_real->directoryExists(path); }
    bool fileExists(const QString &path) const override { return m_real->fileExists(path); }

    QStringList started;
    std::optional<int> exitCode;
    std::map<QString, std::optional<QString>> environment;

private:
    std::shared_ptr<Machine> m_real = systemMachine();
};

struct DemoInstaller {
    QString scope = QStringLiteral("machine");
    QString installDir = QStringLiteral("Brevanta");
    QString exe = QStringLiteral("Brevanta.exe");
    int exitCode = 0;
};

}  // namespace

class InstallerServiceTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;
    QString m_downloads;
    QString m_machineRoot;
    QString m_invocationLog;
    std::unique_ptr<VendorSite> m_site;
    const QByteArray m_installer = installerBytes(300 * 1024 + 17);

    AppRelease siteRelease(const QString &sha256, const QString &filename = QStringLiteral("Brevanta-Setup.exe")) const {
        return AppRelease(QStringLiteral("2.1.0"), m_site->url() + QStringLiteral("/files/Brevanta-Setup.exe"), filename,
                          sha256 == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(sha256));
    }

    QString makeInstaller(const QString &path, const DemoInstaller &settings) const {
        QProcess maker;
        maker.start(test::winemuBinDir() + QStringLiteral("/winemu-make-installer"),
                    {QStringLiteral("--out"), path, QStringLiteral("--name"), QStringLiteral("Demo"),
                     QStringLiteral("--version"), QStringLiteral("2.1.0"), QStringLiteral("--key"),
                     QStringLiteral("{DEMO}_is1"), QStringLiteral("--scope"), settings.scope,
                     QStringLiteral("--install-dir"), settings.installDir, QStringLiteral("--exe"), settings.exe,
                     QStringLiteral("--exit-code"), QString::number(settings.exitCode)});
        if (!maker.waitForFinished(30000) || maker.exitCode() != 0)
            qFatal("winemu-make-installer failed: %s", maker.readAllStandardError().constData());
        return path;
    }

    QStringList invocations() const {
        return QString::fromUtf8(readFile(m_invocationLog)).split(u'\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_scratch.isValid());
        m_machineRoot = m_scratch.filePath(QStringLiteral("machine"));
        m_invocationLog = m_scratch.filePath(QStringLiteral("invocations.log"));
        QDir().mkpath(m_machineRoot);
        qputenv("QUENDRA_WINEMU_ROOT", m_machineRoot.toUtf8());
        qputenv("QUENDRA_WINEMU_LOG", m_invocationLog.toUtf8());
        m_site = std::make_unique<VendorSite>();
        m_site->writeFile(QStringLiteral("files/Brevanta-Setup.exe"), m_installer);
    }

    void init() {
        m_downloads = m_scratch.filePath(QStringLiteral("downloads-%1").arg(QTest::currentDataTag()).replace(u' ', u'-'));
        QDir(m_downloads).removeRecursively();
        m_site->writeFile(QStringLiteral("_routes.json"), "{}");
        QFile::remove(m_invocationLog);
        QDir(m_machineRoot).removeRecursively();
        QDir().mkpath(m_machineRoot);
        const QString programFiles = m_machineRoot + QStringLiteral("/Program Files");
        const QString localAppData = m_machineRoot + QStringLiteral("/Users/me/AppData/Local");
        qputenv("ProgramFiles", programFiles.toUtf8());
        qputenv("LOCALAPPDATA", localAppData.toUtf8());
    }

    void downloadsWithProgressAndDigest_data() {
        QTest::addColumn<QByteArray>("routes");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<bool>("headGivesSize");
        QTest::addColumn<bool>("getGivesSize");
        QTest::addColumn<int>("minimumChunks");
        const QString lower = sha256Hex(m_installer);
        const QByteArray path = "/files/Brevanta-Setup.exe";
        QTest::newRow("size from the probe") << QByteArray("{}") << lower << true << true << 1;
        QTest::newRow("probe refused with 405")
            << QByteArray("{\"" + path + "\": {\"head\": 405}}") << lower << false << true << 1;
        QTest::newRow("no size from either request")
            << QByteArray("{\"" + path + "\": {\"chunked\": true}}") << lower << false << false << 1;
        QTest::newRow("digest in upper case") << QByteArray("{}") << lower.toUpper() << true << true << 1;
        QTest::newRow("throttled body")
            << QByteArray("{\"" + path + "\": {\"rate\": 200000}}") << lower << true << true << 10;
    }
    void downloadsWithProgressAndDigest() {
        QFETCH(QByteArray, routes);
        QFETCH(QString, digest);
        QFETCH(bool, headGivesSize);
        QFETCH(bool, getGivesSize);
        QFETCH(int, minimumChunks);
        m_site->writeFile(QStringLiteral("_routes.json"), routes);
        // An earlier installer of the same name is replaced, not appended to.
        writeFile(m_downloads + QStringLiteral("/Brevanta-Setup.exe"), "stale bytes");

        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        Progress progress;
        const QString file = awaitTask(service.downloadRelease(
            siteRelease(digest), [&](qint64 received, qint64 total) { progress.append({received, total}); }));

        QCOMPARE(file, QDir::toNativeSeparators(m_downloads + QStringLiteral("/Brevanta-Setup.exe")));
        QVERIFY(readFile(file) == m_installer);
        const qint64 size = m_installer.size();
        QVERIFY(progress.size() >= 1 + minimumChunks);
        QCOMPARE(progress.first(), qMakePair(qint64(0), headGivesSize ? size : qint64(0)));
        qint64 previous = 0;
        for (qsizetype i = 1; i < progress.size(); ++i) {
            QVERIFY(progress[i].first > previous);
            previous = progress[i].first;
            QCOMPARE(progress[i].second, getGivesSize ? size : qint64(0));
        }
        QCOMPARE(previous, size);
        const QStringList requests = m_site->requests().filter(QStringLiteral("Brevanta-Setup.exe"));
        QCOMPARE(requests.mid(requests.size() - 2),
                 QStringList({"HEAD /files/Brevanta-Setup.exe", "GET /files/Brevanta-Setup.exe"}));
    }

    void notFoundFailsWithStatusAndUrl() {
        m_site->writeFile(QStringLiteral("_routes.json"), R"({"/files/Brevanta-Setup.exe": {"status": 404}})");
        writeFile(m_downloads + QStringLiteral("/Brevanta-Setup.exe"), "stale bytes");
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        Progress progress;
        try {
            awaitTask(service.downloadRelease(siteRelease(sha256Hex(m_installer)), [&](qint64 r, qint64 t) {
                progress.append({r, t});
            }));
            QFAIL("the download did not fail");
        } catch (const HttpError &error) {
            QCOMPARE(error.message(), QStringLiteral("Download failed (404)"));
            QCOMPARE(error.url().toString(), m_site->url() + QStringLiteral("/files/Brevanta-Setup.exe"));
        }
        QCOMPARE(progress, Progress({{0, 0}}));
        QVERIFY(!QFile::exists(m_downloads + QStringLiteral("/Brevanta-Setup.exe")));
    }

    void digestMismatchDeletesTheFile_data() {
        QTest::addColumn<QString>("digest");
        QTest::newRow("other file's digest") << sha256Hex("something else");
        QTest::newRow("trailing space") << sha256Hex(m_installer) + u' ';
        QTest::newRow("empty") << QString(u""_qs);
    }
    void digestMismatchDeletesTheFile() {
        QFETCH(QString, digest);
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        try {
            awaitTask(service.downloadRelease(siteRelease(digest), {}));
            QFAIL("the download did not fail");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Checksum mismatch for Brevanta-Setup.exe."));
        }
        QVERIFY(QDir(m_downloads).isEmpty());
    }

    void refusesBeforeAnyRequest_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QString>("message");
        const QString badName = QStringLiteral("The installer file name in the release manifest is not valid.");
        const QString digest = sha256Hex(m_installer);
        const QString site = QStringLiteral("<site>");
        QTest::newRow("http without digest")
            << site << "Brevanta-Setup.exe" << "<none>"
            << "The installer has no checksum and its download address does not use HTTPS, so it was not downloaded.";
        QTest::newRow("backslash traversal") << site << "..\\evil.exe" << digest << badName;
        QTest::newRow("slash traversal") << site << "../evil.exe" << digest << badName;
        QTest::newRow("drive letter") << site << "C:\\temp\\x.exe" << digest << badName;
        QTest::newRow("dot dot") << site << ".." << digest << badName;
        QTest::newRow("empty") << site << "" << digest << badName;
        QTest::newRow("line feed") << site << "Setup\n.exe" << digest << badName;
        QTest::newRow("NUL") << site << QStringLiteral("Setup%1.exe").arg(QChar(0)) << digest << badName;
        QTest::newRow("device name") << site << "CON.exe" << digest << badName;
        QTest::newRow("device name in lower case") << site << "nul.msi" << digest << badName;
        QTest::newRow("device name with two extensions") << site << "aux.tar.zip" << digest << badName;
        QTest::newRow("device name with a space before the dot") << site << "LPT9 .exe" << digest << badName;
        QTest::newRow("serial port") << site << "com1.exe" << digest << badName;
        QTest::newRow("serial port with a superscript digit") << site << QStringLiteral("COM\u00B9.exe") << digest << badName;
        const QString notWeb = QStringLiteral(" is not an http or https address, so it was not downloaded.");
        const QList<QPair<const char *, QString>> addresses{
            {"local file", "file:///etc/passwd"},
            {"file on a share", "file://server/share/Setup.exe"},
            {"data", "data:application/octet-stream,MZ"},
            {"ftp", "ftp://127.0.0.1/Setup.exe"},
            {"smb", "smb://server/share/Setup.exe"}};
        for (const auto &[tag, url] : addresses) {
            QTest::newRow(tag) << url << "Brevanta-Setup.exe" << digest
                               << QStringLiteral("The installer download address ") + url + notWeb;
        }
    }
    void refusesBeforeAnyRequest() {
        QFETCH(QString, url);
        QFETCH(QString, filename);
        QFETCH(QString, digest);
        QFETCH(QString, message);
        const QString stale = m_downloads + QStringLiteral("/Brevanta-Setup.exe");
        writeFile(stale, "kept");
        const qsizetype requestsBefore = m_site->requests().size();
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        AppRelease release = siteRelease(digest, filename);
        if (url != QLatin1String("<site>"))
            release = AppRelease(release.version(), url, release.filename(), release.sha256());
        bool called = false;
        try {
            awaitTask(service.downloadRelease(release, [&](qint64, qint64) { called = true; }));
            QFAIL("the download was not refused");
        } catch (const Error &error) {
            QCOMPARE(error.message(), message);
        }
        QVERIFY(!called);
        QCOMPARE(m_site->requests().size(), requestsBefore);
        QCOMPARE(readFile(stale), QByteArray("kept"));
        QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList{"Brevanta-Setup.exe"});
        QVERIFY(!QFile::exists(m_scratch.filePath(QStringLiteral("evil.exe"))));
    }

    // The answers set a cookie; neither the download nor a later one sends it back, and a
    // redirect to a local file is not followed.
    void noCookiesAndNoRedirectToAFile() {
        m_site->writeFile(QStringLiteral("_routes.json"), R"({"/files/Brevanta-Setup.exe": {"headers": {"Set-Cookie": "session=abc123; Path=/"}}})");
        const qsizetype mark = m_site->requests().size();
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        awaitTask(service.downloadRelease(siteRelease(sha256Hex(m_installer)), {}));
        awaitTask(service.downloadRelease(siteRelease(sha256Hex(m_installer)), {}));
        QCOMPARE(m_site->requests().mid(mark),
                 QStringList({"HEAD /files/Brevanta-Setup.exe", "GET /files/Brevanta-Setup.exe",
                              "HEAD /files/Brevanta-Setup.exe", "GET /files/Brevanta-Setup.exe"}));

        m_site->writeFile(QStringLiteral("_routes.json"), "{\"/files/Brevanta-Setup.exe\": {\"status\": 302, \"headers\": {\"Location\": \"file:///etc/passwd\"}}}");
        QVERIFY_THROWS_EXCEPTION(HttpError, awaitTask(service.downloadRelease(siteRelease(sha256Hex(m_installer)), {})));
        QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList());
    }

    // An https address needs no digest: the transport vouches for the bytes.
    void httpsWithoutDigestIsDownloaded() {
        const QByteArray body = "MZ installer over TLS";
        ScriptedHttpServer server(
            [&](const ScriptedHttpServer::Request &request, QTcpSocket *socket) {
                ScriptedHttpServer::writeHead(socket, 200, {"Content-Length: " + QByteArray::number(body.size())});
                if (request.method == "GET")
                    socket->write(body);
            },
            ScriptedHttpServer::trustedLocalTls());
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        const AppRelease release(QStringLiteral("1.0.0"), server.url() + QStringLiteral("/x.exe"), QStringLiteral("x.exe"),
                                 std::nullopt);
        const QString file = awaitTask(service.downloadRelease(release, {}));
        QCOMPARE(readFile(file), body);
        QCOMPARE(server.requests(), QStringList({"HEAD /x.exe", "GET /x.exe"}));
    }

    // An installer that cannot fit on the disk is refused before a byte is written (a 256 KiB
    // file system for a 300 KiB installer), and leaves nothing behind.
    void installerLargerThanTheFreeSpaceFailsBeforeWriting() {
        const QString small = m_scratch.filePath(QStringLiteral("small-disk"));
        QDir().mkpath(small);
        QProcess mount;
        mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=256k", "tmpfs", small});
        if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
            QSKIP("mounting a small file system needs root");
        const auto unmount = qScopeGuard([small] { QProcess::execute(QStringLiteral("umount"), {small}); });
        const QString folder = small + QStringLiteral("/downloads");
        writeFile(folder + QStringLiteral("/Brevanta-Setup.exe"), "an earlier installer");

        for (const QByteArray routes : {QByteArray("{}"), QByteArray(R"({"/files/Brevanta-Setup.exe": {"head": 405}})")}) {
            m_site->writeFile(QStringLiteral("_routes.json"), routes);
            InstallerService service(systemMachine(), std::chrono::seconds(12), folder);
            try {
                awaitTask(service.downloadRelease(siteRelease(sha256Hex(m_installer)), {}));
                QFAIL("the download did not fail");
            } catch (const FileError &error) {
                QCOMPARE(error.message(), QStringLiteral("Not enough disk space to download Brevanta-Setup.exe."));
            }
            QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
        }
    }

    void stalledProbeFallsBackToTheDownloadSize() {
        const QByteArray body = "MZ installer";
        ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request, QTcpSocket *socket) {
            if (request.method == "HEAD")
                return;  // never answers
            ScriptedHttpServer::writeHead(socket, 200, {"Content-Length: " + QByteArray::number(body.size())});
            socket->write(body);
        });
        InstallerService service(systemMachine(), std::chrono::milliseconds(300), m_downloads);
        Progress progress;
        const AppRelease release(QStringLiteral("1.0.0"), server.url() + QStringLiteral("/x.exe"), QStringLiteral("x.exe"),
                                 sha256Hex(body));
        const QString file = awaitTask(
            service.downloadRelease(release, [&](qint64 r, qint64 t) { progress.append({r, t}); }));
        QCOMPARE(readFile(file), body);
        QCOMPARE(progress, Progress({{0, 0}, {body.size(), body.size()}}));
        QCOMPARE(server.requests(), QStringList({"HEAD /x.exe", "GET /x.exe"}));
    }

    // A redirect (each hop asked for by the hub itself) leads to the installer; more than five, or
    // one to a local file, end the download with the redirect's status and leave nothing behind.
    void redirectsAreFollowedAtMostFiveTimes_data() {
        QTest::addColumn<int>("hops");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("failure");
        QTest::newRow("one hop") << 1 << "/files/Brevanta-Setup.exe" << "";
        QTest::newRow("five hops") << 5 << "/files/Brevanta-Setup.exe" << "";
        QTest::newRow("six hops") << 6 << "/files/Brevanta-Setup.exe" << "Download failed (302)";
        QTest::newRow("to a local file") << 1 << "file:///etc/passwd" << "Download failed (302)";
    }
    void redirectsAreFollowedAtMostFiveTimes() {
        QFETCH(int, hops);
        QFETCH(QString, last);
        QFETCH(QString, failure);
        // /files/hop-1.exe -> /files/hop-2.exe -> ... -> last
        QStringList routes;
        for (int hop = 1; hop <= hops; ++hop) {
            const QString next = hop == hops ? last : QStringLiteral("/files/hop-%1.exe").arg(hop + 1);
            routes << QStringLiteral(R"("/files/hop-%1.exe": {"status": 302, "headers": {"Location": "%2"}})").arg(hop).arg(next);
        }
        m_site->writeFile(QStringLiteral("_routes.json"), (u'{' + routes.join(u", ") + u'}').toUtf8());
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        const AppRelease release(QStringLiteral("2.1.0"), m_site->url() + QStringLiteral("/files/hop-1.exe"),
                                 QStringLiteral("Brevanta-Setup.exe"), sha256Hex(m_installer));
        const qsizetype mark = m_site->requests().size();
        if (failure.isEmpty()) {
            QCOMPARE(readFile(awaitTask(service.downloadRelease(release, {}))), m_installer);
            QCOMPARE(m_site->requests().mid(mark).filter(QStringLiteral("GET ")).size(), hops + 1);
            return;
        }
        try {
            awaitTask(service.downloadRelease(release, {}));
            QFAIL("the download did not fail");
        } catch (const HttpError &error) {
            QCOMPARE(error.message(), failure);
        }
        QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList());
    }

    // A body of many chunks, each hashed as it is written: the digest the download checks is
    // sha256sum's of the file, and a file that differs in its last byte only is refused.
    void manyChunkDigestIsTheFilesDigest() {
        QByteArray body = installerBytes(3 * 1024 * 1024 + 5);
        m_site->writeFile(QStringLiteral("files/Large-Setup.exe"), body);
        QProcess sha256sum;
        sha256sum.start(QStringLiteral("sha256sum"), {m_site->contentDir() + QStringLiteral("/files/Large-Setup.exe")});
        QVERIFY(sha256sum.waitForFinished(30000) && sha256sum.exitCode() == 0);
        const QString digest = QString::fromLatin1(sha256sum.readAllStandardOutput().split(' ').first());
        QCOMPARE(digest.size(), 64);
        const AppRelease release(QStringLiteral("2.1.0"), m_site->url() + QStringLiteral("/files/Large-Setup.exe"),
                                 QStringLiteral("Large-Setup.exe"), digest);
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        int chunks = 0;
        const QString file = awaitTask(service.downloadRelease(release, [&](qint64, qint64) { ++chunks; }));
        QVERIFY(chunks > 4);
        QVERIFY(readFile(file) == body);

        body.back() = char(body.back() ^ 1);
        m_site->writeFile(QStringLiteral("files/Large-Setup.exe"), body);
        try {
            awaitTask(service.downloadRelease(release, {}));
            QFAIL("the download did not fail");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Checksum mismatch for Large-Setup.exe."));
        }
        QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList());
    }

    // The disk refuses a write in the middle of the body (here the file size limit of the
    // process, as a full disk would): the download fails as a file error and leaves no file.
    void failedWriteMidDownloadLeavesNoFile() {
        rlimit before{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
        rlimit limited = before;
        limited.rlim_cur = 100 * 1024;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
        const auto restore = qScopeGuard([&] {
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, oldHandler);
        });
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        qint64 lastReceived = 0;
        try {
            awaitTask(service.downloadRelease(siteRelease(sha256Hex(m_installer)),
                                              [&](qint64 received, qint64) { lastReceived = received; }));
            QFAIL("the download did not fail");
        } catch (const FileError &error) {
            QVERIFY2(error.message().startsWith(QStringLiteral("The installer file could not be written")),
                     qPrintable(error.message()));
        }
        QVERIFY(lastReceived <= 100 * 1024);
        QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList());
    }

    void unwritableFolderFailsBeforeAnyRequest() {
        // A file where a folder should be stops every user, root included.
        const QString blocker = m_scratch.filePath(QStringLiteral("not-a-folder"));
        writeFile(blocker, "x");
        const qsizetype requestsBefore = m_site->requests().size();
        InstallerService service(systemMachine(), std::chrono::seconds(12), blocker + QStringLiteral("/downloads"));
        QVERIFY_THROWS_EXCEPTION(FileError, awaitTask(service.downloadRelease(siteRelease(sha256Hex(m_installer)), {})));
        QCOMPARE(m_site->requests().size(), requestsBefore);
    }

    void disposeFailsTheTransferInFlightAndLaterCalls() {
        m_site->writeFile(QStringLiteral("_routes.json"), R"({"/files/Brevanta-Setup.exe": {"rate": 50000}})");
        auto service = std::make_shared<InstallerService>(systemMachine(), std::chrono::seconds(12), m_downloads);
        std::optional<QString> failure;
        bool done = false;
        auto task = [](std::shared_ptr<InstallerService> s, AppRelease release, std::optional<QString> &failure,
                       bool &done) -> QCoro::Task<> {
            try {
                co_await s->downloadRelease(release, {});
            } catch (const Error &error) {
                failure = error.message();
            }
            done = true;
        }(service, siteRelease(sha256Hex(m_installer)), failure, done);
        QTRY_VERIFY(QFile::exists(m_downloads + QStringLiteral("/Brevanta-Setup.exe")));
        service->dispose();
        service.reset();  // the suspended download keeps what it needs
        QTRY_VERIFY(done);
        QVERIFY(failure.has_value());
        QVERIFY(!QFile::exists(m_downloads + QStringLiteral("/Brevanta-Setup.exe")));

        InstallerService closed(systemMachine(), std::chrono::seconds(12), m_downloads);
        closed.dispose();
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(closed.downloadRelease(siteRelease(sha256Hex(m_installer)), {})));
    }

    void disposeFromTheProgressCallbackFailsTheDownload() {
        // The callback runs while the reply is delivering a chunk; closing the service there must
        // end the download as a failure without a further chunk and without a file.
        m_site->writeFile(QStringLiteral("_routes.json"), R"({"/files/Brevanta-Setup.exe": {"rate": 200000}})");
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        Progress progress;
        QVERIFY_THROWS_EXCEPTION(HttpError, awaitTask(service.downloadRelease(
                                                siteRelease(sha256Hex(m_installer)), [&](qint64 received, qint64 total) {
                                                    progress.append({received, total});
                                                    if (received > 0)
                                                        service.dispose();
                                                })));
        QCOMPARE(progress.size(), 2);
        QVERIFY(progress.last().first < m_installer.size());
        QVERIFY(!QFile::exists(m_downloads + QStringLiteral("/Brevanta-Setup.exe")));
    }

    void installRunsTheInstallerSilently_data() {
        QTest::addColumn<int>("exitCode");
        QTest::newRow("success") << 0;
        QTest::newRow("cancelled") << 2;
        QTest::newRow("fatal error") << 3;
    }
    void installRunsTheInstallerSilently() {
        QFETCH(int, exitCode);
        DemoInstaller settings;
        settings.exitCode = exitCode;
        const QString file = makeInstaller(m_scratch.filePath(QStringLiteral("Setup-%1.exe").arg(exitCode)), settings);
        // A download arrives without its run bit.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        if (exitCode == 0) {
            awaitTask(service.install(file));
            QVERIFY(QFile::exists(m_machineRoot + QStringLiteral("/Program Files/Brevanta/Brevanta.exe")));
        } else {
            try {
                awaitTask(service.install(file));
                QFAIL("the install did not fail");
            } catch (const Error &error) {
                QCOMPARE(error.message(), QStringLiteral("Installer failed (exit code %1).").arg(exitCode));
            }
        }
        QVERIFY(QFile::exists(file));
        QCOMPARE(invocations(), QStringList{QFileInfo(file).fileName() + QStringLiteral(
                                               "\t/VERYSILENT\t/SUPPRESSMSGBOXES\t/NORESTART\t/FORCECLOSEAPPLICATIONS\t/RESTARTAPPLICATIONS")});
    }

    void installOfAMissingFileFails() {
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        const QString missing = m_scratch.filePath(QStringLiteral("gone.exe"));
        try {
            awaitTask(service.install(missing));
            QFAIL("the install did not fail");
        } catch (const FileError &error) {
            QCOMPARE(error.message(), QStringLiteral("Installer file not found."));
            QCOMPARE(error.path(), missing);
        }
    }

    void selfUpdateStartsTheInstalledHubAndEnds_data() {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("expectedStart");  // relative to the machine folder; empty: nothing
        QTest::newRow("per-user install") << "user" << "quendra_core_app.exe"
                                          << "/Users/me/AppData/Local/Programs/Quendra Core/quendra_core_app.exe";
        QTest::newRow("all-users install") << "machine" << "quendra_core_app.exe"
                                           << "/Program Files/Quendra Core/quendra_core_app.exe";
        QTest::newRow("no hub found") << "machine" << "other.exe" << "";
    }
    void selfUpdateStartsTheInstalledHubAndEnds() {
        QFETCH(QString, scope);
        QFETCH(QString, exe);
        QFETCH(QString, expectedStart);
        DemoInstaller settings{scope, QStringLiteral("Quendra Core"), exe, 0};
        const QString file = makeInstaller(m_scratch.filePath(QStringLiteral("hub-setup.exe")), settings);
        auto machine = std::make_shared<RecordingMachine>();
        InstallerService service(machine, std::chrono::seconds(12), m_downloads);
        QCoro::Task<> task = service.installSelfUpdate(file);
        QTRY_VERIFY(machine->exitCode.has_value());
        QCOMPARE(*machine->exitCode, 0);
        const QStringList expected = expectedStart.isEmpty() ? QStringList() : QStringList{m_machineRoot + expectedStart};
        QCOMPARE(machine->started, expected);
        if (!expected.isEmpty())  // really started: the installed program records its own start
            QTRY_VERIFY(invocations().size() == 2 && invocations().last().startsWith(exe));
        QCoreApplication::processEvents();
        QVERIFY(!task.isReady());
    }

    void failedSelfUpdateKeepsTheHubRunning() {
        DemoInstaller settings{QStringLiteral("user"), QStringLiteral("Quendra Core"), QStringLiteral("quendra_core_app.exe"), 3};
        const QString file = makeInstaller(m_scratch.filePath(QStringLiteral("hub-setup.exe")), settings);
        auto machine = std::make_shared<RecordingMachine>();
        InstallerService service(machine, std::chrono::seconds(12), m_downloads);
        try {
            awaitTask(service.installSelfUpdate(file));
            QFAIL("the update did not fail");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Update installer failed (exit code 3)."));
        }
        QVERIFY(!machine->exitCode.has_value());
        QVERIFY(machine->started.isEmpty());
    }

    void hubCandidatesFollowTheEnvironment_data() {
        QTest::addColumn<QString>("localAppData");  // "<unset>" hides the variable
        QTest::addColumn<QString>("programFiles");
        QTest::addColumn<QStringList>("candidates");
        const QChar s = QDir::separator();
        const QString perUser = QStringLiteral("L") + s + "Programs" + s + "Quendra Core" + s + "quendra_core_app.exe";
        const QString allUsers = QStringLiteral("P") + s + "Quendra Core" + s + "quendra_core_app.exe";
        QTest::newRow("both") << "L" << "P" << QStringList{perUser, allUsers};
        QTest::newRow("only ProgramFiles") << "<unset>" << "P" << QStringList{allUsers};
        QTest::newRow("empty LOCALAPPDATA") << "" << "P" << QStringList{allUsers};
        QTest::newRow("neither") << "<unset>" << "<unset>" << QStringList{};
    }
    void hubCandidatesFollowTheEnvironment() {
        QFETCH(QString, localAppData);
        QFETCH(QString, programFiles);
        QFETCH(QStringList, candidates);
        RecordingMachine machine;
        const auto value = [](const QString &v) {
            return v == QLatin1String("<unset>") ? std::nullopt : std::optional<QString>(v);
        };
        machine.environment[QStringLiteral("LOCALAPPDATA")] = value(localAppData);
        machine.environment[QStringLiteral("ProgramFiles")] = value(programFiles);
        QCOMPARE(detail::windowsInstallCandidates(machine), candidates);
    }
};

QTEST_GUILESS_MAIN(InstallerServiceTest)
#include "tst_installer_service.moc"
