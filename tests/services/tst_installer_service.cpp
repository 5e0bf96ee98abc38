/*
 * Runs InstallerService against local HTTP servers, real files and small installers built on the
 * spot, and checks what reached the disk, what was asked of the server and which error came out. A
 * typical download test writes a route that tells the site how to misbehave, awaits a download,
 * then compares the file, the progress reports and the site's logs with what it expects. The site
 * and its logs live for the whole run, so tests that count requests take a mark first and look at
 * what follows it. The routes, the invocation log, the machine folder and the download folders are
 * reset by init() before each row, which keeps rows independent of their order. Helpers turn the
 * raw logs into short lists that the data rows can spell out.
 */
#include "core/errors.h"
#include "services/download_resume.h"
#include "services/installer_service.h"
#include "support/scripted_http_server.h"
#include "support/test_files.h"
#include "support/vendor_site.h"
#include "support/await_task.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <chrono>
#include <map>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace quendra;
using quendra::test::ScriptedHttpServer;
using quendra::test::VendorSite;
using quendra::test::awaitTask;

namespace {

using Progress = QList<QPair<qint64, qint64>>;
using namespace std::chrono_literals;

// Pauses short enough for tests; the stall limit long enough for a loaded machine.
DownloadPolicy quickPolicy(std::chrono::milliseconds stallLimit = 3s) {
    DownloadPolicy policy;
    policy.stallLimit = stallLimit;
    // Two delays allow three attempts in a row: the first, one after 20 ms and one after 60 ms.
    // givesUpAfterThreeAttempts() counts on this, so a delay added here changes the numbers it
    // expects.
    policy.retryDelays = {20ms, 60ms};
    return policy;
}

// Each request of the installer as what it asked for: "whole", or "rest from N by tag" or "by date".
QStringList askedFor(const QStringList &requests) {
    // The log puts these headers behind the request line, parted by tabs, so a resumed request
    // reads as GET and the path, then Range, then If-Range. The second group runs to the end of
    // the line and holds the whole validator.
    static const QRegularExpression range(QStringLiteral("\tRange: bytes=(\\d+)-\tIf-Range: (.*)$"));
    QStringList asked;
    for (const QString &line : requests) {
        // The size probe sends HEAD requests; leaving them out makes the list count requests for a
        // body alone.
        if (!line.startsWith(QLatin1String("GET ")))
            continue;
        // A leading double quote marks an entity tag, and whatever else follows If-Range is taken
        // for a date. A line with bytes=100000- and a quoted tag becomes "rest from 100000 by
        // tag". A Range header that does not fit the pattern, for example one without If-Range,
        // comes out as "unexpected: " with the line itself, so that the comparison fails and shows
        // what was sent.
        const auto match = range.match(line);
        if (!match.hasMatch())
            asked << (line.contains(QLatin1String("Range:")) ? QStringLiteral("unexpected: ") + line : QStringLiteral("whole"));
        else
            asked << QStringLiteral("rest from %1 by %2").arg(match.captured(1), match.captured(2).startsWith(u'"') ? "tag" : "date");
    }
    return asked;
}

// On a busy machine a request can end before any byte of its body arrived: Qt sends it again by
// itself when a kept-alive connection was closed under it, and the short stall limits of these
// tests can end an attempt that is only slow to begin. Either adds a request that cost nothing
// (at most a body of which nothing was sent) and is asked for again the same way. The requests a
// download made are the ones asked for when they differ from them by one such repeat at most:
// the same kinds in the same order, repeats side by side folded, and one more request at most.
bool sameAttempts(const QStringList &sent, const QStringList &asked) {
    // Collapses neighbours that are equal but keeps later returns of the same item: whole, whole,
    // rest becomes whole, rest, while whole, rest, whole stays as it is.
    const auto folded = [](const QStringList &list) {
        QStringList out;
        for (const QString &item : list)
            if (out.isEmpty() || out.last() != item)
                out << item;
        return out;
    };
    // Folding alone would let a missing request pass, so the sizes are compared too. With whole,
    // rest asked for, sending whole, whole, rest is accepted (3 is at most 2 + 1). With whole,
    // whole asked for, a single whole folds to the same list but is refused, since 1 is less than
    // 2.
    return folded(sent) == folded(asked) && sent.size() >= asked.size() && sent.size() <= asked.size() + 1;
}

// "STATUS FIRST SENT" of each GET body of the path, from the stand-in's transfer log.
QStringList bodiesOf(const QStringList &transfers, const QString &path) {
    QStringList bodies;
    for (const QString &line : transfers) {
        // A log line holds status, path, first byte and bytes sent. For the installer's path, a
        // line with 206, 100000 and 207217 is returned as "206 100000 207217".
        const QStringList words = line.split(u' ');
        // The count is tested before the words are indexed, so a line of another shape is passed
        // over instead of being read out of range.
        if (words.size() == 4 && words[1] == path)
            bodies << words[0] + u' ' + words[2] + u' ' + words[3];
    }
    return bodies;
}

// The bytes reported never go down, the first report is (kept, total) and the last the whole file.
void checkProgress(const Progress &progress, qint64 firstReceived, qint64 size) {
    // Two reports are the least a download can make here: one before the body and one that
    // completes it. The check also keeps first() and last() from being called on an empty list. A
    // failed check returns from this helper alone; the calling test is marked as failed but goes
    // on to its next line.
    QVERIFY(progress.size() >= 2);
    QCOMPARE(progress.first(), qMakePair(firstReceived, size));
    for (qsizetype i = 1; i < progress.size(); ++i) {
        // Equal neighbours are allowed, because a download that starts over or resumes may have no
        // higher count to report for a while. downloadsWithProgressAndDigest() asks for strict
        // growth, as nothing interrupts it there.
        QVERIFY2(progress[i].first >= progress[i - 1].first,
                 qPrintable(QStringLiteral("%1 after %2").arg(progress[i].first).arg(progress[i - 1].first)));
        QCOMPARE(progress[i].second, size);
    }
    QCOMPARE(progress.last(), qMakePair(size, size));
}

// Bytes that depend on their position, and are the same on each call for the same size. Multiples
// of 7 alone would repeat after 256 bytes; the added i / 251 shifts the pattern, so byte 0 is 0
// while byte 256 is (1792 + 1) & 0xff = 1. A piece written at the wrong offset therefore shows up
// when the file is compared.
QByteArray installerBytes(qsizetype size) {
    // Leaving the buffer uninitialized is fine because the loop below writes each position from 0
    // to size - 1.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Gives 64 hex digits in lower case; the row that needs upper case converts the result itself.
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
    // Recorded before the real start, so the path is listed even if the start fails. Passing the
    // call on lets a test also check in the invocation log that the program really ran.
    bool startDetached(const QString &path) override {
        started << path;
        return m_real->startDetached(path);
    }
    // Returns to the caller, where the real machine would end the process and the test run with
    // it. Code that calls this goes on afterwards, which selfUpdateStartsTheInstalledHubAndEnds()
    // takes into account.
    void exitProcess(int code) override { exitCode = code; }
    std::optional<QString> environmentVariable(const QString &name) const override {
        // The map distinguishes three cases: a name with a value is replaced, a name with an empty
        // optional is reported as unset even if the process has it, and a name that is not in the
        // map is looked up on the real machine.
        if (const auto it = environment.find(name); it != environment.end())
            return it->second;
        return m_real->environmentVariable(name);
    }
    bool directoryExists(const QString &path) const override { return m_real->directoryExists(path); }
    bool fileExists(const QString &path) const override { return m_real->fileExists(path); }

    QStringList started;
    // Empty until the end of the program is asked for, which tells "still running" apart from
    // "ended with code 0".
    std::optional<int> exitCode;
    std::map<QString, std::optional<QString>> environment;

private:
    std::shared_ptr<Machine> m_real = systemMachine();
};

// What the generated installer does when it runs. The defaults install for all users into Program
// Files/Brevanta/Brevanta.exe, the path that installRunsTheInstallerSilently() looks for. A scope
// of "user" puts the program below LOCALAPPDATA/Programs instead. Tests initialize it by position
// too, so the order of the members matters.
struct DemoInstaller {
    QString scope = QStringLiteral("machine");
    QString installDir = QStringLiteral("Brevanta");
    QString exe = QStringLiteral("Brevanta.exe");
    int exitCode = 0;
};

}  // namespace

// Qt Test calls initTestCase() once, then init() before each data row or plain test. The _data
// slots run before init() of their rows, so they may use m_installer but not m_downloads, which
// still names the folder of an earlier row.
class InstallerServiceTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;
    // Named after the current data row by init(); empty before the first row.
    QString m_downloads;
    // Root of the emulated machine. ProgramFiles and LOCALAPPDATA point below it, so installers
    // write here and not into the folders of the real user.
    QString m_machineRoot;
    // Programs started through the emulation add a line here; invocations() reads it back.
    QString m_invocationLog;
    // One site for the whole run. Its request and transfer logs keep growing from test to test and
    // are not cleared by init().
    std::unique_ptr<VendorSite> m_site;
    // 307217 bytes. The size matters to several rows: it exceeds the 256 KiB disk and the 100 KiB
    // file limit below, and after three pieces of 100000 bytes it leaves 7217, so a download
    // dropped at that step cannot finish within three attempts.
    const QByteArray m_installer = installerBytes(300 * 1024 + 17);

    // A release of the stand-in, as named by a manifest and a catalog that came securely unless
    // `securelyNamed` says otherwise.
    AppRelease siteRelease(const QString &sha256, const QString &filename = QStringLiteral("Brevanta-Setup.exe"),
                           bool securelyNamed = true) const {
        return AppRelease(QStringLiteral("2.1.0"), m_site->url() + QStringLiteral("/files/Brevanta-Setup.exe"), filename,
                          sha256 == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(sha256), securelyNamed);
    }

    // Builds a runnable installer at the path with the emulator's own tool and returns the path.
    // Name, version and key are fixed; only the parts in DemoInstaller vary.
    QString makeInstaller(const QString &path, const DemoInstaller &settings) const {
        QProcess maker;
        maker.start(test::winemuBinDir() + QStringLiteral("/winemu-make-installer"),
                    {QStringLiteral("--out"), path, QStringLiteral("--name"), QStringLiteral("Demo"),
                     QStringLiteral("--version"), QStringLiteral("2.1.0"), QStringLiteral("--key"),
                     QStringLiteral("{DEMO}_is1"), QStringLiteral("--scope"), settings.scope,
                     QStringLiteral("--install-dir"), settings.installDir, QStringLiteral("--exe"), settings.exe,
                     QStringLiteral("--exit-code"), QString::number(settings.exitCode)});
        // waitForFinished() is also false when the tool could not be started. The test macros
        // cannot be used in a function that returns a value, so a failure here ends the whole run
        // with the tool's error text.
        if (!maker.waitForFinished(30000) || maker.exitCode() != 0)
            qFatal("winemu-make-installer failed: %s", maker.readAllStandardError().constData());
        return path;
    }

    // One entry for each program started since init() removed the log, with the file name first
    // and the arguments behind it, parted by tabs.
    QStringList invocations() const {
        return QString::fromUtf8(readFile(m_invocationLog)).split(u'\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase() {
        // Everything below is built inside this folder. If it could not be created, failing here
        // makes Qt Test skip all tests instead of letting them write to unexpected places.
        QVERIFY(m_scratch.isValid());
        m_machineRoot = m_scratch.filePath(QStringLiteral("machine"));
        m_invocationLog = m_scratch.filePath(QStringLiteral("invocations.log"));
        QDir().mkpath(m_machineRoot);
        // Set in the environment of the test process because child processes inherit it: that is
        // how the generated installers learn where the emulated machine and the log are.
        qputenv("QUENDRA_WINEMU_ROOT", m_machineRoot.toUtf8());
        qputenv("QUENDRA_WINEMU_LOG", m_invocationLog.toUtf8());
        m_site = std::make_unique<VendorSite>();
        // Stays in place for all tests. Those that need other content add files under other names,
        // so this one keeps matching the digest of m_installer.
        m_site->writeFile(QStringLiteral("files/Brevanta-Setup.exe"), m_installer);
    }

    void init() {
        // The row "size from the probe" gets downloads-size-from-the-probe. A test without rows
        // has no tag and gets "downloads-", a name shared by such tests, and two tests may use the
        // same tag; that is why the folder is removed next even though it carries the row's name.
        m_downloads = m_scratch.filePath(QStringLiteral("downloads-%1").arg(QTest::currentDataTag()).replace(u' ', u'-'));
        QDir(m_downloads).removeRecursively();
        // What a test before left unfinished is not resumed here.
        QDir(QFileInfo(m_downloads).dir().filePath(QStringLiteral("partial-") + QFileInfo(m_downloads).fileName())).removeRecursively();
        // An empty route table makes the site serve its files plainly, which undoes whatever fault
        // the test before had set.
        m_site->writeFile(QStringLiteral("_routes.json"), "{}");
        QFile::remove(m_invocationLog);
        // Programs installed by an earlier row must go, or a check that a file was installed could
        // pass on a leftover.
        QDir(m_machineRoot).removeRecursively();
        QDir().mkpath(m_machineRoot);
        const QString programFiles = m_machineRoot + QStringLiteral("/Program Files");
        const QString localAppData = m_machineRoot + QStringLiteral("/Users/me/AppData/Local");
        // The installers write below these folders and the search for the installed hub reads the
        // same variables, so both meet inside the emulated machine.
        qputenv("ProgramFiles", programFiles.toUtf8());
        qputenv("LOCALAPPDATA", localAppData.toUtf8());
    }

    void downloadsWithProgressAndDigest_data() {
        QTest::addColumn<QByteArray>("routes");
        QTest::addColumn<QString>("digest");
        // Decides the total of the first report, which is made before the body is asked for.
        QTest::addColumn<bool>("headGivesSize");
        // Decides the total of the later reports. In the 405 row the first report is (0, 0), while
        // those after it carry the full size from the answer to the GET.
        QTest::addColumn<bool>("getGivesSize");
        // Reports required after the first one. Only the throttled row asks for more than one, to
        // show that progress comes while the body is arriving and not just at its end.
        QTest::addColumn<int>("minimumChunks");
        const QString lower = sha256Hex(m_installer);
        const QByteArray path = "/files/Brevanta-Setup.exe";
        QTest::newRow("size from the probe") << QByteArray("{}") << lower << true << true << 1;
        QTest::newRow("probe refused with 405")
            << QByteArray("{\"" + path + "\": {\"head\": 405}}") << lower << false << true << 1;
        // A chunked answer carries no Content-Length, so the total stays 0 to the end, even in the
        // report that completes the file.
        QTest::newRow("no size from either request")
            << QByteArray("{\"" + path + "\": {\"chunked\": true}}") << lower << false << false << 1;
        QTest::newRow("digest in upper case") << QByteArray("{}") << lower.toUpper() << true << true << 1;
        QTest::newRow("throttled body")
            << QByteArray("{\"" + path + "\": {\"rate\": 200000}}") << lower << true << true << 10;
    }
    // Covers the undisturbed download: one probe, one GET and the file under its own name, with
    // each report checked against what the two answers could tell about the size.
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
        // The first report precedes the body, hence one more than the pieces asked for.
        QVERIFY(progress.size() >= 1 + minimumChunks);
        QCOMPARE(progress.first(), qMakePair(qint64(0), headGivesSize ? size : qint64(0)));
        qint64 previous = 0;
        for (qsizetype i = 1; i < progress.size(); ++i) {
            // Strict growth: each report stands for bytes that newly arrived. Starting from 0, it
            // also means that the second report already counts something.
            QVERIFY(progress[i].first > previous);
            previous = progress[i].first;
            QCOMPARE(progress[i].second, getGivesSize ? size : qint64(0));
        }
        // The loop leaves the last count here, so this shows that reporting ended with the whole
        // file.
        QCOMPARE(previous, size);
        const QStringList requests = m_site->requests().filter(QStringLiteral("Brevanta-Setup.exe"));
        // The log still holds requests of earlier rows, so the last two of this installer are
        // taken: the probe first, then the download.
        QCOMPARE(requests.mid(requests.size() - 2),
                 QStringList({"HEAD /files/Brevanta-Setup.exe", "GET /files/Brevanta-Setup.exe"}));
    }

    // A refused download still makes its first report, removes the earlier installer of the same
    // name and fails with an error that carries the status and the address.
    void notFoundFailsWithStatusAndUrl() {
        m_site->writeFile(QStringLiteral("_routes.json"), R"({"/files/Brevanta-Setup.exe": {"status": 404}})");
        writeFile(m_downloads + QStringLiteral("/Brevanta-Setup.exe"), "stale bytes");
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        Progress progress;
        try {
            awaitTask(service.downloadRelease(siteRelease(sha256Hex(m_installer)), [&](qint64 r, qint64 t) {
                progress.append({r, t});
            }));
            // Reached only when no exception came. An exception of another type is not caught here
            // and fails the test as well.
            QFAIL("the download did not fail");
        } catch (const HttpError &error) {
            QCOMPARE(error.message(), QStringLiteral("Download failed (404)"));
            QCOMPARE(error.url().toString(), m_site->url() + QStringLiteral("/files/Brevanta-Setup.exe"));
        }
        // The 404 route answers the probe too, so no size was known: one report of (0, 0) and none
        // after it.
        QCOMPARE(progress, Progress({{0, 0}}));
        // Nobody can then mistake the old file for the release that was asked for. Refusals made
        // before any request behave differently and keep it, as refusesBeforeAnyRequest() checks.
        QVERIFY(!QFile::exists(m_downloads + QStringLiteral("/Brevanta-Setup.exe")));
    }

    void digestMismatchDeletesTheFile_data() {
        QTest::addColumn<QString>("digest");
        QTest::newRow("other file's digest") << sha256Hex("something else");
        // The digest is right except for the space behind it. It must count as a mismatch: the
        // text is not trimmed before it is compared, while upper case is accepted.
        QTest::newRow("trailing space") << sha256Hex(m_installer) + u' ';
        QTest::newRow("empty") << QString(u""_qs);
    }
    void digestMismatchDeletesTheFile() {
        QFETCH(QString, digest);
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        try {
            // No progress function is passed; the download has to work without one.
            awaitTask(service.downloadRelease(siteRelease(digest), {}));
            QFAIL("the download did not fail");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Checksum mismatch for Brevanta-Setup.exe."));
        }
        QVERIFY(QDir(m_downloads).isEmpty());
    }

    // Inputs that are refused from the release alone. The url column holds either an address or a
    // marker beginning with <site, which the test replaces by the address of the running site.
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
        // Whoever could change the installer on its way could have changed the digest too.
        QTest::newRow("http with a digest that came over http")
            << QStringLiteral("<site, named over http>") << "Brevanta-Setup.exe" << digest
            << "The installer's download address does not use HTTPS and its release manifest did not come over HTTPS "
               "either, so it was not downloaded.";
        // The names are judged by Windows rules on whatever system the test runs: both kinds of
        // slash, drive letters and reserved device names are refused.
        QTest::newRow("backslash traversal") << site << "..\\evil.exe" << digest << badName;
        QTest::newRow("slash traversal") << site << "../evil.exe" << digest << badName;
        QTest::newRow("drive letter") << site << "C:\\temp\\x.exe" << digest << badName;
        QTest::newRow("dot dot") << site << ".." << digest << badName;
        QTest::newRow("empty") << site << "" << digest << badName;
        QTest::newRow("line feed") << site << "Setup\n.exe" << digest << badName;
        // The NUL is put in as a QChar, because a name converted from a plain C string would end
        // at that character and the row would test "Setup" instead.
        QTest::newRow("NUL") << site << QStringLiteral("Setup%1.exe").arg(QChar(0)) << digest << badName;
        QTest::newRow("device name") << site << "CON.exe" << digest << badName;
        QTest::newRow("device name in lower case") << site << "nul.msi" << digest << badName;
        // Windows recognizes a device by the part before the first dot, so "aux.tar.zip" still
        // means AUX; looking at the last extension alone would miss it.
        QTest::newRow("device name with two extensions") << site << "aux.tar.zip" << digest << badName;
        // Windows drops the space behind the name, so "LPT9 .exe" still means LPT9.
        QTest::newRow("device name with a space before the dot") << site << "LPT9 .exe" << digest << badName;
        QTest::newRow("serial port") << site << "com1.exe" << digest << badName;
        // Windows takes the superscript digits one to three for digits in COM and LPT names, so
        // this is the same device as COM1.
        QTest::newRow("serial port with a superscript digit") << site << QStringLiteral("COM\u00B9.exe") << digest << badName;
        const QString notWeb = QStringLiteral(" is not an http or https address, so it was not downloaded.");
        // Qt's network classes can open file and data addresses by themselves, so without a check
        // of the scheme a manifest could have a local file copied as if it were an installer.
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
        // Unlike after a failed request, the earlier installer must survive: a refusal comes
        // before anything on disk is touched.
        const QString stale = m_downloads + QStringLiteral("/Brevanta-Setup.exe");
        writeFile(stale, "kept");
        const qsizetype requestsBefore = m_site->requests().size();
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        // The manifest counts as unsecured for this one marker only. The other http rows with a
        // digest would otherwise be refused for that reason, and not for the file name they are
        // about.
        AppRelease release = siteRelease(digest, filename, url != QLatin1String("<site, named over http>"));
        // For a real address the release is built anew with a securely named manifest and a
        // digest, so that its scheme is the one thing left to refuse.
        if (!url.startsWith(QLatin1String("<site")))
            release = AppRelease(release.version(), url, release.filename(), release.sha256(), true);
        bool called = false;
        try {
            awaitTask(service.downloadRelease(release, [&](qint64, qint64) { called = true; }));
            QFAIL("the download was not refused");
        } catch (const Error &error) {
            QCOMPARE(error.message(), message);
        }
        // Even the first report, usually made before the body is asked for, must not come.
        QVERIFY(!called);
        QCOMPARE(m_site->requests().size(), requestsBefore);
        QCOMPARE(readFile(stale), QByteArray("kept"));
        // The exact list also catches a file written under an altered form of the refused name.
        QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList{"Brevanta-Setup.exe"});
        // The downloads folder lies directly in the scratch folder, so "../evil.exe" would have
        // ended up here.
        QVERIFY(!QFile::exists(m_scratch.filePath(QStringLiteral("evil.exe"))));
    }

    // The answers set a cookie; neither the download nor a later one sends it back, and a
    // redirect to a local file is not followed.
    void noCookiesAndNoRedirectToAFile() {
        m_site->writeFile(QStringLiteral("_routes.json"), R"({"/files/Brevanta-Setup.exe": {"headers": {"Set-Cookie": "session=abc123; Path=/"}}})");
        const qsizetype mark = m_site->requests().size();
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        // The same release is downloaded twice by one service, and the list below expects a probe
        // and a GET for both: an installer that is already there is not reused.
        awaitTask(service.downloadRelease(siteRelease(sha256Hex(m_installer)), {}));
        awaitTask(service.downloadRelease(siteRelease(sha256Hex(m_installer)), {}));
        QCOMPARE(m_site->requests().mid(mark),
                 QStringList({"HEAD /files/Brevanta-Setup.exe", "GET /files/Brevanta-Setup.exe",
                              "HEAD /files/Brevanta-Setup.exe", "GET /files/Brevanta-Setup.exe"}));

        m_site->writeFile(QStringLiteral("_routes.json"), "{\"/files/Brevanta-Setup.exe\": {\"status\": 302, \"headers\": {\"Location\": \"file:///etc/passwd\"}}}");
        QVERIFY_THROWS_EXCEPTION(HttpError, awaitTask(service.downloadRelease(siteRelease(sha256Hex(m_installer)), {})));
        // The redirect is not followed, and the installer that the two calls before had stored is
        // gone as well.
        QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList());
    }

    // An https address needs no digest: the transport vouches for the bytes.
    void httpsWithoutDigestIsDownloaded() {
        const QByteArray body = "MZ installer over TLS";
        ScriptedHttpServer server(
            [&](const ScriptedHttpServer::Request &request, QTcpSocket *socket) {
                // The answer to HEAD carries the same length as that to GET but no body, as HTTP
                // demands; bytes sent after it would be taken for the start of the next answer.
                ScriptedHttpServer::writeHead(socket, 200, {"Content-Length: " + QByteArray::number(body.size())});
                if (request.method == "GET")
                    socket->write(body);
            },
            ScriptedHttpServer::trustedLocalTls());
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        // Without a digest nothing can be compared after the download; over http the same release
        // is refused, as the row "http without digest" shows.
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
        // A file system in memory with a fixed size makes the shortage real without filling the
        // disk of the machine.
        mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=256k", "tmpfs", small});
        // False both when mount could not be started and when it refused; the test is then skipped
        // and not failed.
        if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
            QSKIP("mounting a small file system needs root");
        // Set up only once the mount has succeeded, and run on each way out, failed checks
        // included. It holds the path by value, and the services inside the loop are gone before
        // it runs.
        const auto unmount = qScopeGuard([small] { QProcess::execute(QStringLiteral("umount"), {small}); });
        // The unfinished downloads are kept in a folder beside this one, so they lie on the small
        // disk too.
        const QString folder = small + QStringLiteral("/downloads");
        writeFile(folder + QStringLiteral("/Brevanta-Setup.exe"), "an earlier installer");

        // The size is learned from the probe in the first round and, with the probe refused, from
        // the head of the GET in the second. Either way the lack of space has to be noticed before
        // the body is stored.
        for (const QByteArray routes : {QByteArray("{}"), QByteArray(R"({"/files/Brevanta-Setup.exe": {"head": 405}})")}) {
            m_site->writeFile(QStringLiteral("_routes.json"), routes);
            InstallerService service(systemMachine(), std::chrono::seconds(12), folder);
            try {
                awaitTask(service.downloadRelease(siteRelease(sha256Hex(m_installer)), {}));
                QFAIL("the download did not fail");
            } catch (const FileError &error) {
                QCOMPARE(error.message(), QStringLiteral("Not enough disk space to download Brevanta-Setup.exe."));
            }
            // Also shows that the earlier installer was removed; only the first round starts with
            // one.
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
        // The second argument limits how long the probe may take: after 300 ms without an answer
        // the download goes on without a size. The other tests pass 12 s, which is not meant to
        // run out.
        InstallerService service(systemMachine(), std::chrono::milliseconds(300), m_downloads);
        Progress progress;
        const AppRelease release(QStringLiteral("1.0.0"), server.url() + QStringLiteral("/x.exe"), QStringLiteral("x.exe"),
                                 sha256Hex(body), true);
        const QString file = awaitTask(
            service.downloadRelease(release, [&](qint64 r, qint64 t) { progress.append({r, t}); }));
        QCOMPARE(readFile(file), body);
        // The first report knows no size because the probe failed; the second has the 12 bytes of
        // the body and the length from the GET.
        QCOMPARE(progress, Progress({{0, 0}, {body.size(), body.size()}}));
        QCOMPARE(server.requests(), QStringList({"HEAD /x.exe", "GET /x.exe"}));
    }

    // A redirect (each hop asked for by the hub itself) leads to the installer; more than five, or
    // one to a local file, end the download with the redirect's status and leave nothing behind.
    void redirectsAreFollowedAtMostFiveTimes_data() {
        // The number of redirects before `last` is asked for. Five is the most that is followed,
        // so the rows with five and six lie on either side of the limit.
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
            // The last hop points to the target and the others to the next hop. With two hops,
            // hop-1 leads to hop-2 and hop-2 to `last`.
            const QString next = hop == hops ? last : QStringLiteral("/files/hop-%1.exe").arg(hop + 1);
            routes << QStringLiteral(R"("/files/hop-%1.exe": {"status": 302, "headers": {"Location": "%2"}})").arg(hop).arg(next);
        }
        m_site->writeFile(QStringLiteral("_routes.json"), (u'{' + routes.join(u", ") + u'}').toUtf8());
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        const AppRelease release(QStringLiteral("2.1.0"), m_site->url() + QStringLiteral("/files/hop-1.exe"),
                                 QStringLiteral("Brevanta-Setup.exe"), sha256Hex(m_installer), true);
        const qsizetype mark = m_site->requests().size();
        if (failure.isEmpty()) {
            QCOMPARE(readFile(awaitTask(service.downloadRelease(release, {}))), m_installer);
            // Each hop costs one GET and the installer itself one more, so five hops make six.
            // Only GETs are counted because the probe sends requests of its own.
            QCOMPARE(m_site->requests().mid(mark).filter(QStringLiteral("GET ")).size(), hops + 1);
            return;
        }
        try {
            awaitTask(service.downloadRelease(release, {}));
            QFAIL("the download did not fail");
        } catch (const HttpError &error) {
            QCOMPARE(error.message(), failure);
        }
        // Covers the sixth redirect as well as the one to a local file: neither leaves a file
        // under the installer's name.
        QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList());
    }

    // A body of many chunks, each hashed as it is written: the digest the download checks is
    // sha256sum's of the file, and a file that differs in its last byte only is refused.
    void manyChunkDigestIsTheFilesDigest() {
        // 3145733 bytes, large enough to arrive in several pieces, with an odd end so that the
        // last piece is not a round size.
        QByteArray body = installerBytes(3 * 1024 * 1024 + 5);
        m_site->writeFile(QStringLiteral("files/Large-Setup.exe"), body);
        QProcess sha256sum;
        // A program that shares no code with the service computes the expected digest. sha256Hex()
        // uses the same Qt class on the whole content at once and would be a weaker witness.
        sha256sum.start(QStringLiteral("sha256sum"), {m_site->contentDir() + QStringLiteral("/files/Large-Setup.exe")});
        QVERIFY(sha256sum.waitForFinished(30000) && sha256sum.exitCode() == 0);
        // sha256sum prints the digest, spaces and the path, so the text before the first space is
        // the digest. The length check below catches empty or unexpected output.
        const QString digest = QString::fromLatin1(sha256sum.readAllStandardOutput().split(' ').first());
        QCOMPARE(digest.size(), 64);
        const AppRelease release(QStringLiteral("2.1.0"), m_site->url() + QStringLiteral("/files/Large-Setup.exe"),
                                 QStringLiteral("Large-Setup.exe"), digest, true);
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_downloads);
        int chunks = 0;
        const QString file = awaitTask(service.downloadRelease(release, [&](qint64, qint64) { ++chunks; }));
        // The counter includes the first report, so more than four means that at least four pieces
        // were hashed one after the other.
        QVERIFY(chunks > 4);
        QVERIFY(readFile(file) == body);

        // Flipping the lowest bit of the last byte leaves the size as it was, so the digest is the
        // one thing that can tell. A hash that missed the last piece would let this file through.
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
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again without special rights.
        limited.rlim_cur = 100 * 1024;
        // By default this signal ends the process when a file grows past the limit. Ignored, it
        // lets the write fail with an error that the service can report. It has to be set before
        // the limit takes effect.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
        // Limit and signal handler belong to the whole process; left in place, they would break
        // the larger downloads of later tests.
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
        // Progress counts bytes that were stored and not merely received, so it cannot pass the
        // limit of 102400 bytes.
        QVERIFY(lastReceived <= 100 * 1024);
        QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList());
    }

    void unwritableFolderFailsBeforeAnyRequest() {
        // A file where a folder should be stops every user, root included.
        const QString blocker = m_scratch.filePath(QStringLiteral("not-a-folder"));
        writeFile(blocker, "x");
        const qsizetype requestsBefore = m_site->requests().size();
        InstallerService service(systemMachine(), std::chrono::seconds(12), blocker + QStringLiteral("/downloads"));
        // Creating the folder fails because a part of its path is a file. The request count below
        // shows that this is found out before the site is asked for anything.
        QVERIFY_THROWS_EXCEPTION(FileError, awaitTask(service.downloadRelease(siteRelease(sha256Hex(m_installer)), {})));
        QCOMPARE(m_site->requests().size(), requestsBefore);
    }

    void disposeFailsTheTransferInFlightAndLaterCalls() {
        // Slowed down so that the download is still under way when the service is disposed of.
        m_site->writeFile(QStringLiteral("_routes.json"), R"({"/files/Brevanta-Setup.exe": {"rate": 50000}})");
        // Held by a shared pointer so that the test can drop its own reference while the coroutine
        // keeps another.
        auto service = std::make_shared<InstallerService>(systemMachine(), std::chrono::seconds(12), m_downloads);
        std::optional<QString> failure;
        bool done = false;
        // The lambda captures nothing on purpose: it is a temporary that is gone after this
        // statement, while its coroutine goes on. What it needs is passed as parameters, which
        // live in the coroutine: the service and the release as copies, the two results as
        // references to locals that the test keeps until the coroutine is done.
        auto task = [](std::shared_ptr<InstallerService> s, AppRelease release, std::optional<QString> &failure,
                       bool &done) -> QCoro::Task<> {
            try {
                co_await s->downloadRelease(release, {});
            } catch (const Error &error) {
                failure = error.message();
            }
            // Set after the error has been stored, so once the test sees it, `failure` is final.
            done = true;
        }(service, siteRelease(sha256Hex(m_installer)), failure, done);
        // Under way: bytes are arriving among the unfinished downloads, none in the downloads folder.
        const QDir partials(service->partialsDirectory());
        // Reads the folder anew on each call, since the file appears and grows while the test
        // waits. It gives 0 as long as there is no unfinished download.
        const auto partSize = [&partials] {
            const QFileInfoList parts = partials.entryInfoList({QStringLiteral("*.part")}, QDir::Files);
            return parts.isEmpty() ? qint64(0) : parts.first().size();
        };
        // Waits with the event loop running, which the transfer needs to make progress. Going on
        // only after bytes have arrived makes sure that dispose() meets a body in flight.
        QTRY_VERIFY(partSize() > 0);
        QVERIFY(!QFile::exists(m_downloads + QStringLiteral("/Brevanta-Setup.exe")));
        service->dispose();
        // The coroutine now holds the last reference. Its download has to finish failing without
        // help from this side.
        service.reset();  // the suspended download keeps what it needs
        QTRY_VERIFY(done);
        QVERIFY(failure.has_value());
        QVERIFY(!QFile::exists(m_downloads + QStringLiteral("/Brevanta-Setup.exe")));
        // The hub is closing: what arrived stays for the next run to resume.
        QVERIFY(partSize() > 0);

        InstallerService closed(systemMachine(), std::chrono::seconds(12), m_downloads);
        // Disposed of before any use: later calls fail with StateError, while the transfer that
        // was cut off above failed as a download.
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
                                                    // The first report comes before the body with a
                                                    // count of 0, so the service is closed at the first
                                                    // report of real data.
                                                    if (received > 0)
                                                        service.dispose();
                                                })));
        // The first report and the one that closed the service. A third would mean that data was
        // still handed on after dispose().
        QCOMPARE(progress.size(), 2);
        // Shows that the body was cut off; if it had arrived in one piece, nothing would have been
        // left to stop.
        QVERIFY(progress.last().first < m_installer.size());
        QVERIFY(!QFile::exists(m_downloads + QStringLiteral("/Brevanta-Setup.exe")));
    }

    void installRunsTheInstallerSilently_data() {
        QTest::addColumn<int>("exitCode");
        QTest::newRow("success") << 0;
        QTest::newRow("cancelled") << 2;
        QTest::newRow("fatal error") << 3;
    }
    // The installer lies outside the downloads folder and was not downloaded by this service, so
    // no digest is known for it; install() runs it all the same.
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
        // The installer stays on disk after success and after failure; removing it is not the task
        // of install().
        QVERIFY(QFile::exists(file));
        // Exactly one start with exactly these arguments: no windows, no message boxes, no restart
        // of the system, and running applications closed and started again. The same list holds
        // for the codes that report a failure.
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
            // The error carries the path apart from the message, which does not name the file.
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
        // The update itself succeeds but installs a program under another name, so no hub is found
        // at the known places. Nothing is started then, yet the running hub still ends with code
        // 0.
        QTest::newRow("no hub found") << "machine" << "other.exe" << "";
    }
    void selfUpdateStartsTheInstalledHubAndEnds() {
        QFETCH(QString, scope);
        QFETCH(QString, exe);
        QFETCH(QString, expectedStart);
        DemoInstaller settings{scope, QStringLiteral("Quendra Core"), exe, 0};
        const QString file = makeInstaller(m_scratch.filePath(QStringLiteral("hub-setup.exe")), settings);
        // Shared with the service, so that the test can read what was recorded after the call.
        auto machine = std::make_shared<RecordingMachine>();
        InstallerService service(machine, std::chrono::seconds(12), m_downloads);
        // Kept as a task and not awaited: after a successful update it does not complete, so
        // waiting for it would not return. The test watches for the recorded exit code instead.
        QCoro::Task<> task = service.installSelfUpdate(file);
        QTRY_VERIFY(machine->exitCode.has_value());
        QCOMPARE(*machine->exitCode, 0);
        const QStringList expected = expectedStart.isEmpty() ? QStringList() : QStringList{m_machineRoot + expectedStart};
        QCOMPARE(machine->started, expected);
        // The installer wrote the first line and the started hub adds the second in its own time,
        // hence the waiting check.
        if (!expected.isEmpty())  // really started: the installed program records its own start
            QTRY_VERIFY(invocations().size() == 2 && invocations().last().startsWith(exe));
        QCoreApplication::processEvents();
        // One more turn of the event loop gives the task its chance to complete. It has to stay
        // suspended, so that code behind the call does not run on while the program is ending.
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
        // A failed update must neither end the running hub nor start another one; the user keeps
        // the version that works.
        QVERIFY(!machine->exitCode.has_value());
        QVERIFY(machine->started.isEmpty());
    }

    void hubCandidatesFollowTheEnvironment_data() {
        QTest::addColumn<QString>("localAppData");  // "<unset>" hides the variable
        QTest::addColumn<QString>("programFiles");
        QTest::addColumn<QStringList>("candidates");
        const QChar s = QDir::separator();
        // Short relative roots are enough because the candidates are only put together from the
        // variables; these files do not exist and are still expected in the list.
        const QString perUser = QStringLiteral("L") + s + "Programs" + s + "Quendra Core" + s + "quendra_core_app.exe";
        const QString allUsers = QStringLiteral("P") + s + "Quendra Core" + s + "quendra_core_app.exe";
        // The order counts: the per-user path comes first. A variable that is not set adds no
        // candidate, so with neither of them the list is empty.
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
        // Turns the marker into an empty optional, which makes RecordingMachine report the
        // variable as unset even when init() has set it in the process.
        const auto value = [](const QString &v) {
            return v == QLatin1String("<unset>") ? std::nullopt : std::optional<QString>(v);
        };
        machine.environment[QStringLiteral("LOCALAPPDATA")] = value(localAppData);
        machine.environment[QStringLiteral("ProgramFiles")] = value(programFiles);
        // The function is called directly with the machine, so neither a service nor an installer
        // is involved.
        QCOMPARE(detail::windowsInstallCandidates(machine), candidates);
    }

    // A failed attempt is tried again and resumes where the file ends when the answer allows it;
    // anything else starts over. Whatever the road, the file is the installer, its digest checked
    // over all of it, and the bytes reported never go down.
    void retriesResumeOrStartOver_data() {
        // The inner part of a JSON object; the test puts it between the braces of the installer's
        // route. "times" limits the fault to that many answers, after which the site serves
        // normally.
        QTest::addColumn<QString>("options");        // the installer's route
        QTest::addColumn<int>("modifiedSecondsAgo");  // the installer file's age on the site
        // The expected requests in the words of askedFor(), and in the next column the expected
        // bodies in the words of bodiesOf().
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("bodies");
        const QString whole = QString::number(m_installer.size());
        // 307217 - 100000 = 207217 bytes are left after the first drop. The resumed body is logged
        // as "206 100000 207217", a start from scratch as "200 0 307217".
        const QString rest = QString::number(m_installer.size() - 100000);
        const QStringList dropAndResume{"200 0 100000", "206 100000 " + rest};
        const QStringList dropAndStartOver{"200 0 100000", "200 0 " + whole};
        const QStringList byTag{"whole", "rest from 100000 by tag"};
        QTest::newRow("dropped, resumed by its tag")
            << "\"dropAfter\": 100000, \"times\": 1" << 3600 << byTag << dropAndResume;
        QTest::newRow("dropped, resumed by its date")
            << "\"dropAfter\": 100000, \"times\": 1, \"validators\": \"lastModified\"" << 3600
            << QStringList{"whole", "rest from 100000 by date"} << dropAndResume;
        // The second request starts where the first two pieces end: 100000 + 100000 = 200000,
        // which leaves 107217 bytes for the third.
        QTest::newRow("dropped twice, resumed twice")
            << "\"dropAfter\": 100000, \"times\": 2" << 3600
            << QStringList{"whole", "rest from 100000 by tag", "rest from 200000 by tag"}
            << QStringList{"200 0 100000", "206 100000 100000", "206 200000 " + QString::number(m_installer.size() - 200000)};
        // The connection stays open but goes silent, so it is the stall limit of 500 ms that ends
        // the attempt.
        QTest::newRow("stalled, resumed")
            << "\"stallAfter\": 100000, \"times\": 1" << 3600 << byTag << dropAndResume;
        // The answer ends 7217 bytes before the announced length, after 300000 bytes. It must
        // count as an interrupted attempt and not as a finished file.
        QTest::newRow("closed early, resumed")
            << "\"shortBy\": 7217, \"times\": 1" << 3600 << QStringList{"whole", "rest from 300000 by tag"}
            << QStringList{"200 0 300000", "206 300000 7217"};
        // The range is asked for, but the answer is 200 with the whole file. Its bytes have to
        // replace the kept 100000; appended to them, they would give a file of 407217 bytes.
        QTest::newRow("range ignored: starts over on 200")
            << "\"dropAfter\": 100000, \"times\": 1, \"range\": \"ignore\"" << 3600 << byTag << dropAndStartOver;
        // 416 brings no usable part of the file, so a plain request follows it. Its empty body
        // does not show among the transfers expected here.
        QTest::newRow("range refused with 416: starts over")
            << "\"dropAfter\": 100000, \"times\": 1, \"range\": \"refuse\"" << 3600
            << QStringList{"whole", "rest from 100000 by tag", "whole"} << dropAndStartOver;
        // If-Range makes the site compare the tag. As it no longer fits, the site answers 200 with
        // the whole file, so parts of two versions are not joined.
        QTest::newRow("tag changed: starts over")
            << "\"dropAfter\": 100000, \"times\": 1, \"changingEtag\": true" << 3600 << byTag << dropAndStartOver;
        // With neither a tag nor a date there is nothing to put into If-Range, and a range without
        // it could continue a different file. The second request is therefore a plain one.
        QTest::newRow("no validator: starts over")
            << "\"dropAfter\": 100000, \"times\": 1, \"validators\": \"none\"" << 3600 << QStringList{"whole", "whole"}
            << dropAndStartOver;
        // A weak tag promises equal meaning, not equal bytes, and HTTP does not allow it for
        // joining ranges; it is treated like no tag at all.
        QTest::newRow("weak tag only: starts over")
            << "\"dropAfter\": 100000, \"times\": 1, \"validators\": \"etag\", \"headers\": {\"ETag\": \"W/\\\"w\\\"\"}" << 3600
            << QStringList{"whole", "whole"} << dropAndStartOver;
        // HTTP dates count whole seconds. A file changed just now could change again within the
        // same second and keep its date, so such a date does not prove that the bytes are the
        // same.
        QTest::newRow("date too recent to vouch: starts over")
            << "\"dropAfter\": 100000, \"times\": 1, \"validators\": \"lastModified\"" << 0 << QStringList{"whole", "whole"}
            << dropAndStartOver;
        // These answers can pass with time and are worth another attempt. 403 and 404 are not, as
        // givesUpAfterThreeAttempts() checks.
        for (const int status : {408, 429, 500, 503}) {
            QTest::addRow("answered %d once", status)
                << QStringLiteral("\"status\": %1, \"times\": 1").arg(status) << 3600 << QStringList{"whole", "whole"}
                << QStringList{"200 0 " + whole};
        }
    }
    void retriesResumeOrStartOver() {
        QFETCH(QString, options);
        QFETCH(int, modifiedSecondsAgo);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, bodies);
        const QString path = QStringLiteral("/files/Brevanta-Setup.exe");
        QFile installer(m_site->contentDir() + path);
        QVERIFY(installer.open(QIODevice::ReadWrite));
        // The site derives Last-Modified from the file, so its age decides whether a date may be
        // used to resume. The time is set on each row because the file is shared and an earlier
        // row may have left it fresh.
        QVERIFY(installer.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-modifiedSecondsAgo), QFileDevice::FileModificationTime));
        installer.close();
        m_site->writeFile(QStringLiteral("_routes.json"), QStringLiteral("{\"%1\": {%2}}").arg(path, options).toUtf8());
        // Both logs are marked here, after the setup, so that the lists below hold this download
        // alone.
        const qsizetype requestMark = m_site->requests().size();
        const qsizetype transferMark = m_site->transfers().size();

        InstallerService service(systemMachine(), 12s, m_downloads, quickPolicy(500ms));
        Progress progress;
        const QString file = awaitTask(service.downloadRelease(
            siteRelease(sha256Hex(m_installer)), [&](qint64 received, qint64 total) { progress.append({received, total}); }));

        QVERIFY(readFile(file) == m_installer);
        // The bodies that sent bytes are compared exactly (see sameAttempts()).
        const QStringList sent = askedFor(m_site->requests().mid(requestMark));
        QVERIFY2(sameAttempts(sent, asked), qPrintable(sent.join(QStringLiteral("; "))));
        // Leaves out bodies of which nothing was sent, since a repeat allowed by sameAttempts()
        // may add one. It reads the log on each call because the site may note the end of a
        // transfer only after the client has finished; the check below therefore repeats until the
        // text fits.
        const auto withBytes = [&] {
            QStringList out;
            for (const QString &body : bodiesOf(m_site->transfers().mid(transferMark), path))
                if (!body.endsWith(QLatin1String(" 0")))
                    out << body;
            return out.join(QStringLiteral("; "));
        };
        QTRY_COMPARE(withBytes(), bodies.join(QStringLiteral("; ")));
        // The first report is (0, size) even in the rows that resume, since the download itself
        // began with nothing kept. Starting over must not show as a step back.
        checkProgress(progress, 0, m_installer.size());
        QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList{"Brevanta-Setup.exe"});
        // After success both the partial file and its record are gone.
        QCOMPARE(QDir(service.partialsDirectory()).entryList(QDir::Files), QStringList());
    }

    // A link that drops again and again, each time after more than a mebibyte, still gets a large
    // installer through: an attempt that brought that much starts the count of retries afresh.
    void aLinkThatDropsNowAndThenGetsTheInstallerThrough() {
        const QByteArray large = installerBytes(5 * 1024 * 1024 + 3);
        m_site->writeFile(QStringLiteral("files/Large-Setup.exe"), large);
        // Without "times" each answer is cut after 1200000 bytes, so the 5242883 bytes need at
        // least five attempts.
        m_site->writeFile(QStringLiteral("_routes.json"), "{\"/files/Large-Setup.exe\": {\"dropAfter\": 1200000}}");
        const qsizetype mark = m_site->requests().size();
        // The quick policy allows three attempts in a row, which bring at most 3600000 bytes. The
        // download can pass only because an attempt that brought enough resets the count.
        InstallerService service(systemMachine(), 12s, m_downloads, quickPolicy());
        const AppRelease release(QStringLiteral("2.1.0"), m_site->url() + QStringLiteral("/files/Large-Setup.exe"),
                                 QStringLiteral("Large-Setup.exe"), sha256Hex(large), true);
        QVERIFY(readFile(awaitTask(service.downloadRelease(release, {}))) == large);
        // Five attempts at least, each resuming further on (a busy machine may take a little less
        // than each 1 200 000 bytes before the reset).
        const QStringList asked = askedFor(m_site->requests().mid(mark));
        QVERIFY2(asked.size() >= 5, qPrintable(asked.join(u',')));
        QCOMPARE(asked.first(), QStringLiteral("whole"));
        // An attempt may be asked for once more the same way when it ended before its first byte
        // (see sameAttempts()).
        qint64 from = 0;
        bool repeated = false;
        for (const QString &attempt : asked.mid(1)) {
            QVERIFY2(attempt.startsWith(QLatin1String("rest from ")) && attempt.endsWith(QLatin1String(" by tag")), qPrintable(attempt));
            // In "rest from 1200000 by tag" the words are numbered from 0, so word 2 is the
            // offset.
            const qint64 start = attempt.section(u' ', 2, 2).toLongLong();
            // Each attempt has to start further on than the one before. An equal start is let
            // through once; a second one in a row would mean that the download does not move.
            QVERIFY2(start > from || (start == from && !repeated), qPrintable(asked.join(u',')));
            repeated = start == from;
            from = start;
        }
    }

    // After the last of three attempts the error is the one the last attempt met; nothing is left
    // in the downloads folder, and what arrived stays among the unfinished downloads only when it
    // can be resumed.
    void givesUpAfterThreeAttempts_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("gets");
        // Qt sends a request again by itself, once, when the connection ends before any of the
        // answer arrived: on a busy machine the stand-in's reset can come before the head is read.
        QTest::addColumn<int>("atMost");
        // Bytes left in the partial file after the last attempt; 0 means that neither a partial
        // file nor a record may remain.
        QTest::addColumn<qint64>("kept");
        QTest::newRow("500 every time") << "\"status\": 500" << "Download failed (500)" << 3 << 3 << qint64(0);
        QTest::newRow("503 every time") << "\"status\": 503" << "Download failed (503)" << 3 << 3 << qint64(0);
        // Nothing arrives, so nothing is kept. Each of the three attempts may be doubled by Qt,
        // hence at most six requests.
        QTest::newRow("dropped before the body every time") << "\"dropAfter\": 0" << "Connection closed" << 3 << 6 << qint64(0);
        // Each attempt resumes the one before: 3 x 100000 = 300000 bytes are kept, 7217 short of
        // the whole.
        QTest::newRow("dropped every 100000 bytes") << "\"dropAfter\": 100000" << "Connection closed" << 3 << 3 << qint64(300000);
        // Three attempts of 50000 bytes each leave 150000. The message names the host and the
        // limit, which is the 300 ms given to quickPolicy() in the test.
        QTest::newRow("stalled every time") << "\"stallAfter\": 50000"
                                            << "The download stalled: nothing arrived from 127.0.0.1 for 300 ms." << 3 << 3
                                            << qint64(150000);
        // The site has given a clear answer that a repeat would not change, so there is one
        // request and no pause.
        QTest::newRow("404 is not retried") << "\"status\": 404" << "Download failed (404)" << 1 << 1 << qint64(0);
        QTest::newRow("403 is not retried") << "\"status\": 403" << "Download failed (403)" << 1 << 1 << qint64(0);
    }
    void givesUpAfterThreeAttempts() {
        QFETCH(QString, options);
        QFETCH(QString, message);
        QFETCH(int, gets);
        QFETCH(int, atMost);
        QFETCH(qint64, kept);
        m_site->writeFile(QStringLiteral("_routes.json"), QStringLiteral("{\"/files/Brevanta-Setup.exe\": {%1}}").arg(options).toUtf8());
        const qsizetype mark = m_site->requests().size();
        InstallerService service(systemMachine(), 12s, m_downloads, quickPolicy(300ms));
        Progress progress;
        try {
            awaitTask(service.downloadRelease(siteRelease(sha256Hex(m_installer)),
                                              [&](qint64 received, qint64 total) { progress.append({received, total}); }));
            QFAIL("the download did not fail");
        } catch (const HttpError &error) {
            QCOMPARE(error.message(), message);
        }
        const qsizetype sent = m_site->requests().mid(mark).filter(QStringLiteral("GET ")).size();
        QVERIFY2(sent >= gets && sent <= atMost, qPrintable(QString::number(sent)));
        QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList());
        // Holds for failed downloads as well: a new attempt does not take reported bytes back.
        for (qsizetype i = 1; i < progress.size(); ++i)
            QVERIFY(progress[i].first >= progress[i - 1].first);
        const QDir partials(service.partialsDirectory());
        const QStringList parts = partials.entryList({QStringLiteral("*.part")}, QDir::Files);
        if (kept == 0) {
            QCOMPARE(partials.entryList(QDir::Files), QStringList());
        } else {
            QCOMPARE(parts.size(), 1);
            QCOMPARE(QFileInfo(partials.filePath(parts.first())).size(), kept);
            // The partial file does not carry the installer's name, so an unfinished file cannot
            // be taken for the installer.
            QVERIFY(!parts.first().contains(QLatin1String("Brevanta")));
        }
    }

    // What a failed download left is resumed by the next one, made by a new service as after a
    // restart of the hub; what cannot be resumed is dropped.
    void resumesAfterARestart_data() {
        QTest::addColumn<QString>("change");  // what happens between the two runs
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QString>("failure");  // empty: the second download passes
        // Three attempts of 100000 bytes in the first run leave 300000, where the second run goes
        // on.
        QTest::newRow("nothing: resumed") << "" << QStringList{"rest from 300000 by tag"} << "";
        // The tag on the site is unchanged, so the site sends the rest without objection. Only a
        // digest over kept and new bytes together can find the damage.
        QTest::newRow("a kept byte changed on disk: the digest over the whole file refuses it")
            << "corrupt" << QStringList{"rest from 300000 by tag"} << "Checksum mismatch for Brevanta-Setup.exe.";
        // Address, name and digest stay the same and only the version differs; the kept bytes are
        // still not used.
        QTest::newRow("another release of the same app: dropped, started afresh")
            << "new release" << QStringList{"whole"} << "";
        QTest::newRow("untouched for eight days: dropped at start") << "old" << QStringList{"whole"} << "";
        QTest::newRow("record unreadable: started afresh") << "bad record" << QStringList{"whole"} << "";
    }
    void resumesAfterARestart() {
        QFETCH(QString, change);
        QFETCH(QStringList, asked);
        QFETCH(QString, failure);
        const QString path = QStringLiteral("/files/Brevanta-Setup.exe");
        // Each answer is cut, so the first service uses up its three attempts and fails with a
        // partial file behind it.
        m_site->writeFile(QStringLiteral("_routes.json"), QStringLiteral("{\"%1\": {\"dropAfter\": 100000}}").arg(path).toUtf8());
        const AppRelease release = siteRelease(sha256Hex(m_installer));
        QString partials;
        {
            // The service is gone at the end of this block, so the second one can know the partial
            // download from the disk alone.
            InstallerService first(systemMachine(), 12s, m_downloads, quickPolicy());
            partials = first.partialsDirectory();
            QVERIFY_THROWS_EXCEPTION(HttpError, awaitTask(first.downloadRelease(release, {}, QStringLiteral("brevanta"))));
        }
        // Kept apart from the downloads folder, not under the installer's name, with its record.
        QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList());
        // The unfinished downloads lie beside the downloads folder. A move within one folder tree
        // usually stays on one file system, so the finished file can be renamed into place.
        QCOMPARE(QFileInfo(partials).dir(), QFileInfo(m_downloads).dir());
        const QStringList records = QDir(partials).entryList({QStringLiteral("*.json")}, QDir::Files);
        QCOMPARE(records.size(), 1);
        // Removing ".json" leaves the key that the record and its partial file share; the checks
        // and changes below find the .part file by it.
        const QString key = records.first().chopped(5);
        const auto record = resume::readPartialRecord(readFile(partials + u'/' + records.first()));
        QVERIFY(record);
        QCOMPARE(record->url, release.downloadUrl());
        QCOMPARE(record->owner, QStringLiteral("brevanta"));
        QCOMPARE(record->expectedSize, m_installer.size());
        // The stored validator is the strong tag with its quotes, in the form in which If-Range
        // sends it back.
        QVERIFY(record->validator.startsWith('"'));
        QCOMPARE(QFileInfo(partials + u'/' + key + QStringLiteral(".part")).size(), 300000);
#ifdef Q_OS_UNIX
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(partials).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
#endif

        AppRelease next = release;
        if (change == QLatin1String("corrupt")) {
            QFile part(partials + u'/' + key + QStringLiteral(".part"));
            QVERIFY(part.open(QIODevice::ReadWrite));
            // Overwrites two of the 300000 kept bytes and leaves the size alone. The pattern has
            // 0xc0 at offset 12345, so writing 0xff really changes the content.
            part.seek(12345);
            part.write(QByteArray("\xff\x01", 2));
        } else if (change == QLatin1String("new release")) {
            next = AppRelease(QStringLiteral("2.2.0"), release.downloadUrl(), release.filename(), release.sha256(), release.securelyNamed());
        } else if (change == QLatin1String("old")) {
            // Both the partial file and its record are aged, so neither looks recent.
            for (const QString &name : QDir(partials).entryList(QDir::Files)) {
                QFile file(partials + u'/' + name);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-8), QFileDevice::FileModificationTime));
            }
        } else if (change == QLatin1String("bad record")) {
            // A number where a text is expected makes the record unreadable. Without it the
            // service cannot tell which file the kept bytes belong to, so they are not used.
            writeFile(partials + u'/' + records.first(), "{\"owner\": 1}");
        }

        m_site->writeFile(QStringLiteral("_routes.json"), "{}");
        // The first run is over, as it is after a restart: whatever it sent has reached the site
        // and ended there before the second run begins.
        QTest::qWait(300);
        // An answer of the first run noted late would otherwise fall behind the mark and be taken
        // for a request of the second run.
        QTRY_COMPARE(m_site->answers().size(), m_site->requests().size());
        const qsizetype mark = m_site->requests().size();
        InstallerService second(systemMachine(), 12s, m_downloads, quickPolicy());
        // Checked before any download is asked for: creating the service is enough to clear out
        // what is too old.
        if (change == QLatin1String("old"))
            QCOMPARE(QDir(partials).entryList(QDir::Files), QStringList());
        Progress progress;
        const auto onProgress = [&](qint64 received, qint64 total) { progress.append({received, total}); };
        if (failure.isEmpty()) {
            const QString file = awaitTask(second.downloadRelease(next, onProgress, QStringLiteral("brevanta")));
            QVERIFY(readFile(file) == m_installer);
            // A resumed download reports the kept 300000 bytes at once, a fresh one begins at 0.
            checkProgress(progress, asked.first() == QLatin1String("whole") ? 0 : 300000, m_installer.size());
        } else {
            try {
                awaitTask(second.downloadRelease(next, onProgress, QStringLiteral("brevanta")));
                QFAIL("the download did not fail");
            } catch (const Error &error) {
                QCOMPARE(error.message(), failure);
            }
            QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList());
        }
        const QStringList sent = askedFor(m_site->requests().mid(mark));
        QVERIFY2(sameAttempts(sent, asked), qPrintable(sent.join(QStringLiteral("; "))));
        // Empty in all rows: finished downloads leave nothing to resume, and bytes that failed the
        // digest check must not be resumed again.
        QCOMPARE(QDir(partials).entryList(QDir::Files), QStringList());
    }

    // A 206 answer that does not continue the kept bytes (another start, another length) is not
    // appended: the download starts over with a plain request.
    void mismatchedRangeStartsOver_data() {
        // With 5000 of 10000 bytes kept, the fitting answer would be "bytes 5000-9999/10000". Each
        // row departs from it in one way.
        QTest::addColumn<QByteArray>("contentRange");
        QTest::newRow("starts a byte later") << QByteArray("bytes 5001-9999/10000");
        QTest::newRow("another complete length") << QByteArray("bytes 5000-10999/11000");
        QTest::newRow("unknown complete length") << QByteArray("bytes 5000-9999/*");
        QTest::newRow("malformed") << QByteArray("bytes 5000-9999");
    }
    void mismatchedRangeStartsOver() {
        QFETCH(QByteArray, contentRange);
        const QByteArray body = installerBytes(10000);
        int gets = 0;
        QStringList asked;
        ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request, QTcpSocket *socket) {
            // The same strong tag on each answer, so nothing but Content-Range gives a reason to
            // refuse the 206.
            const QList<QByteArray> head{"Content-Length: 10000", "ETag: \"fixed\""};
            if (request.method == "HEAD") {
                ScriptedHttpServer::writeHead(socket, 200, head);
                return;
            }
            ++gets;
            if (gets == 1) {
                // Half the body, then the connection is lost.
                ScriptedHttpServer::writeHead(socket, 200, head);
                socket->write(body.left(5000));
                socket->flush();
                socket->disconnectFromHost();
            } else if (gets == 2) {
                // The body holds just the bytes that are missing, so appending it would even give
                // the right digest. The header alone has to make the client discard it.
                ScriptedHttpServer::writeHead(socket, 206, {"Content-Length: 5000", "Content-Range: " + contentRange, "ETag: \"fixed\""});
                socket->write(body.mid(5000));
            } else {
                ScriptedHttpServer::writeHead(socket, 200, head);
                socket->write(body);
            }
        });
        InstallerService service(systemMachine(), 12s, m_downloads, quickPolicy());
        Progress progress;
        const AppRelease release(QStringLiteral("1.0.0"), server.url() + QStringLiteral("/x.exe"), QStringLiteral("x.exe"), sha256Hex(body), true);
        const QString file = awaitTask(service.downloadRelease(release, [&](qint64 r, qint64 t) { progress.append({r, t}); }));
        QVERIFY(readFile(file) == body);
        // The cut first answer, the refused 206 and the plain request that brings the whole file.
        QCOMPARE(gets, 3);
        // The third request starts from the first byte although 5000 were already reported; the
        // reports must not fall back to show it.
        checkProgress(progress, 0, body.size());
    }

    // The pauses between attempts are about 1 s and 4 s, as users' networks need them.
    void retriesWaitAboutOneAndFourSeconds() {
        QElapsedTimer clock;
        QList<qint64> arrivals;
        ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request, QTcpSocket *socket) {
            if (request.method == "GET")
                arrivals << clock.elapsed();
            // Answers the probe in the same way; only GETs are timed, so the probe does not count
            // as an attempt.
            ScriptedHttpServer::writeHead(socket, 503, {"Content-Length: 0"});
        });
        // No policy is passed, so the default pauses apply and this test takes about five seconds.
        InstallerService service(systemMachine(), 12s, m_downloads);
        const AppRelease release(QStringLiteral("1.0.0"), server.url() + QStringLiteral("/x.exe"), QStringLiteral("x.exe"), sha256Hex("x"), true);
        // Started before the first request, since the server's handler reads the clock when a GET
        // arrives.
        clock.start();
        QVERIFY_THROWS_EXCEPTION(HttpError, awaitTask(service.downloadRelease(release, {})));
        QCOMPARE(arrivals.size(), 3);
        const qint64 firstPause = arrivals[1] - arrivals[0];
        const qint64 secondPause = arrivals[2] - arrivals[1];
        // The pauses are measured between arrivals. The lower bounds lie somewhat under 1 s and 4
        // s, and the upper ones leave room for a slow machine, yet the second pause has to be
        // clearly longer than the usual first one.
        QVERIFY2(firstPause >= 740 && firstPause < 3000, qPrintable(QString::number(firstPause)));
        QVERIFY2(secondPause >= 2990 && secondPause < 8000, qPrintable(QString::number(secondPause)));
    }

    // The installer that starts is the one whose digest was checked: taken again from the open
    // file right before the start; a file changed in between is not run, and goes.
    void digestCheckedAgainBeforeTheStart_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("unchanged") << "";
        QTest::newRow("a byte appended") << "append";
        QTest::newRow("replaced by another file") << "replace";
    }
    void digestCheckedAgainBeforeTheStart() {
        QFETCH(QString, change);
        // A runnable installer is needed here, because the unchanged row really starts it. The
        // plain byte pattern of m_installer could not be run.
        const QString made = makeInstaller(m_scratch.filePath(QStringLiteral("Real-Setup.exe")), DemoInstaller{});
        const QByteArray bytes = readFile(made);
        m_site->writeFile(QStringLiteral("files/Real-Setup.exe"), bytes);
        InstallerService service(systemMachine(), 12s, m_downloads);
        const AppRelease release(QStringLiteral("2.1.0"), m_site->url() + QStringLiteral("/files/Real-Setup.exe"),
                                 QStringLiteral("Real-Setup.exe"), sha256Hex(bytes), true);
        const QString file = awaitTask(service.downloadRelease(release, {}));
#ifdef Q_OS_UNIX
        // Only the user may write into the downloads folder or change the file.
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(m_downloads).constData(), &info) == 0);
        // The folder has exactly the owner's rights. For the file only the bits of group and
        // others are checked, so whether the owner may run it is left open.
        QCOMPARE(info.st_mode & 0777, 0700u);
        QVERIFY(::stat(QFile::encodeName(file).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 077, 0u);
#endif
        if (change == QLatin1String("append")) {
            QFile opened(file);
            QVERIFY(opened.open(QIODevice::Append));
            // The file is closed at the end of this block, which writes the byte to disk before
            // install() looks at it.
            opened.write("x");
        } else if (change == QLatin1String("replace")) {
            const QString other = m_downloads + QStringLiteral("/other.exe");
            QVERIFY(QFile::copy(made, other));
            // The replacement is a complete installer with its run bit set and one byte more, so a
            // missing right does not stop it; it would be expected to start if the digest were not
            // compared.
            QFile(other).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QFile opened(other);
            QVERIFY(opened.open(QIODevice::Append));
            opened.write("#");
            opened.close();
            // Renaming puts another file under the same path in one step. A check bound to the
            // file as it was downloaded, and not to what the path names now, would miss this. The
            // replacement is closed before, so its last byte is on disk.
            QVERIFY(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()) == 0);
        }
        if (change.isEmpty()) {
            awaitTask(service.install(file));
            // One start proves that the second check lets the unchanged file through.
            QCOMPARE(invocations().size(), 1);
            return;
        }
        try {
            awaitTask(service.install(file));
            QFAIL("the changed installer was run");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QStringLiteral("The installer file was changed after its download was checked, so it was not run."));
        }
        // The refusal comes before the start, not after it, and the changed file is removed so
        // that a later call cannot run it.
        QCOMPARE(invocations(), QStringList());
        QVERIFY(!QFile::exists(file));
    }

    // A downloads folder that others could write into is made the user's own before anything is
    // written there.
    void downloadsFolderIsMadePrivate() {
        QDir().mkpath(m_downloads);
        // In Qt's permission flags each hex digit is one group: owner, current user, group and
        // others. 0x7777 gives read, write and run to all of them. The folder has to exist before,
        // since the case is about one that was made by somebody else.
        QVERIFY(QFile::setPermissions(m_downloads, QFileDevice::Permissions(0x7777)));
        InstallerService service(systemMachine(), 12s, m_downloads);
        awaitTask(service.downloadRelease(siteRelease(sha256Hex(m_installer)), {}));
        // The mask 0x0077 covers group and others, and nothing may be left to either.
        QCOMPARE(QFile::permissions(m_downloads) & 0x0077, QFileDevice::Permissions());
    }

    // After a refresh, unfinished downloads of releases that are no longer an app's latest go;
    // those of apps whose latest release is not known now, and of the latest ones, stay.
    void stalePartialsAreDropped() {
        InstallerService service(systemMachine(), 12s, m_downloads, quickPolicy());
        const QString folder = service.partialsDirectory();
        QDir().mkpath(folder);
        // Writes a pair as an interrupted download would leave it: a record that expects 10 bytes
        // and a partial file with 5. The pairs differ only in key, owner and version, so these
        // decide what is dropped.
        const auto keep = [&](const QString &key, const QString &owner, const QString &version) {
            const resume::PartialRecord record{owner, QStringLiteral("http://127.0.0.1/x.exe"), QStringLiteral("x.exe"), version,
                                               QStringLiteral("ab"), QByteArray("\"t\""), 10};
            writeFile(folder + u'/' + key + QStringLiteral(".json"), resume::writePartialRecord(record));
            writeFile(folder + u'/' + key + QStringLiteral(".part"), "12345");
        };
        keep(QStringLiteral("a"), QStringLiteral("brevanta"), QStringLiteral("1.0.0"));  // superseded
        keep(QStringLiteral("b"), QStringLiteral("drennik"), QStringLiteral("2.0.0"));   // still the latest
        keep(QStringLiteral("c"), QStringLiteral("ostrel"), QStringLiteral("3.0.0"));    // release not known now
        // Keyed by the owner named in the records. "ostrel" is left out on purpose: a missing
        // entry means that its latest release is unknown, not that the app is gone.
        QHash<QString, AppRelease> latest;
        latest.insert(QStringLiteral("brevanta"), AppRelease(QStringLiteral("1.1.0"), QStringLiteral("http://127.0.0.1/x.exe"),
                                                              QStringLiteral("x.exe"), QStringLiteral("ab")));
        latest.insert(QStringLiteral("drennik"), AppRelease(QStringLiteral("2.0.0"), QStringLiteral("http://127.0.0.1/x.exe"),
                                                             QStringLiteral("x.exe"), QStringLiteral("ab")));
        service.dropStalePartials(latest);
        // entryList() sorts by name, so the order is fixed. Both files of "a" are gone, and the
        // other two pairs are complete.
        QCOMPARE(QDir(folder).entryList(QDir::Files), (QStringList{"b.json", "b.part", "c.json", "c.part"}));
    }
};

// Runs the tests with a QCoreApplication: networking, processes and coroutines get their event
// loop, and no display is needed.
QTEST_GUILESS_MAIN(InstallerServiceTest)
#include "tst_installer_service.moc"
