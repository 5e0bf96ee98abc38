#include "services/installer_service.h"

#include "core/errors.h"
#include "platform/executable_file.h"
#include "platform/http_client.h"
#include "platform/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <coroutine>
#include <optional>
#include <vector>

namespace quendra {

struct InstallerService::State {
    std::shared_ptr<Machine> machine;
    std::chrono::milliseconds probeTimeout;
    QString downloadsDirectory;
    QString installerPublisher;
    // Null once the service is disposed.
    std::unique_ptr<QNetworkAccessManager> http;
    std::vector<QPointer<QNetworkReply>> inFlight;
};

namespace {

// Replies belong to the coroutine that sent them, not to the HTTP client, so closing the client
// never deletes a reply a suspended coroutine still looks at (nor one QCoro is waiting on, which
// would then never wake it).
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Never resumes. The handles stay reachable so the parked frames do not read as leaks.
struct SuspendForever {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        static std::vector<std::coroutine_handle<>> parked;
        parked.push_back(handle);
    }
    void await_resume() const noexcept {}
};

enum class Method { Head, Get };

// Why writing the installer failed, in the user's words. A disk that fills up mid-write often
// ends with a short write that sets no error number, which the file reports as "Unknown error":
// a full disk is named as such.
QString writeFailureText(const QFile &file, const QString &folder, const QString &filename) {
    const QStorageInfo disk(folder);
    if (disk.isValid() && disk.bytesAvailable() == 0)
        return QStringLiteral("Not enough disk space to download %1.").arg(filename);
    return QStringLiteral("The installer file could not be written: %1").arg(file.errorString());
}

// Stops a reply that is still under way. One that carries an error already (Qt sets the error of
// a 4xx or 5xx answer before its end) is left to end by itself: aborting it would report a second
// error, which Qt prints as a warning.
void abandon(QNetworkReply *reply) {
    if (!reply->isFinished() && reply->error() == QNetworkReply::NoError)
        reply->abort();
}

// Body bytes the HTTP client may hold for a download before the hub has taken them. The client
// holds about twice that (its network thread and the reply each keep up to this much); 1 MiB
// keeps a download's peak memory within 5 MiB of an idle client's, where 4 MiB cost 15 MiB and
// more. Each time the buffer fills, the network thread stops and waits to be woken: with
// 256 KiB that hand-over took three times the system calls and a tenth more CPU time.
constexpr qint64 kReplyBufferSize = 1024 << 10;
// The most body bytes taken from the client, written, hashed and reported in one go.
constexpr qint64 kChunkSize = kReplyBufferSize;

// The most redirects a request follows.
constexpr int kMaxRedirects = 5;

enum class Redirects { Follow, Return };

ReplyPtr send(InstallerService::State &state, Method method, const QUrl &url, Redirects redirects = Redirects::Follow) {
    if (!state.http)
        throw StateError(QStringLiteral("The installer service has been closed."));
    QNetworkRequest request(url);
    if (redirects == Redirects::Follow) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(kMaxRedirects);
    } else {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }
    QNetworkReply *reply = method == Method::Head ? state.http->head(request) : state.http->get(request);
    reply->setParent(nullptr);
    std::erase_if(state.inFlight, [](const QPointer<QNetworkReply> &r) { return r.isNull(); });
    state.inFlight.emplace_back(reply);
    return ReplyPtr(reply);
}

int statusOf(const QNetworkReply &reply) {
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

qint64 contentLengthOf(const QNetworkReply &reply) {
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? length.toLongLong() : 0;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Sends the download's GET and waits for its answer to begin, following redirects itself as the
// size probe's client does (at most 5, to http or https addresses only, never from https to
// http): Qt reads each hop it follows with a new network-thread reader that forgets the reply's
// buffer limit, and then holds the whole body in memory. A redirect that is not followed comes
// back as it is.
QCoro::Task<ReplyPtr> sendBoundedGet(std::shared_ptr<InstallerService::State> d, QUrl url) {
    for (int hop = 0;; ++hop) {
        ReplyPtr reply = send(*d, Method::Get, url, Redirects::Return);
        // The window may be busy between turns; a bounded buffer keeps memory flat whatever the size.
        reply->setReadBufferSize(kReplyBufferSize);
        // Wakes for the first body bytes or the reply's end, on a later turn of the event loop
        // (never inside the reply's signal, so an abort from dispose() does not run the rest of a
        // download there).
        co_await qCoro(reply.get()).waitForReadyRead(std::chrono::milliseconds(-1));
        if (!isRedirect(statusOf(*reply)) || hop == kMaxRedirects)
            co_return reply;
        const QUrl next = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        const bool lessSafe = url.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https");
        if (!http::isWebUrl(next) || lessSafe)
            co_return reply;
        abandon(reply.get());
        url = next;
    }
}

QCoro::Task<qint64> resolveContentLength(std::shared_ptr<InstallerService::State> d, QUrl url) {
    try {
        ReplyPtr reply = send(*d, Method::Head, url);
        const bool answered = co_await qCoro(reply.get()).waitForFinished(d->probeTimeout);
        if (!answered) {
            abandon(reply.get());
            co_return 0;
        }
        if (reply->error() == QNetworkReply::NoError && statusOf(*reply) == 200 && contentLengthOf(*reply) > 0)
            co_return contentLengthOf(*reply);
    } catch (const StateError &) {
        throw;
    } catch (...) {
        // The probe is only a hint: the size then comes from the download or stays unknown.
    }
    co_return 0;
}

QCoro::Task<QString> download(std::shared_ptr<InstallerService::State> d, AppRelease release,
                              ProgressCallback onProgress) {
    if (!d->http)
        throw StateError(QStringLiteral("The installer service has been closed."));
    const QUrl url(release.downloadUrl(), QUrl::StrictMode);
    if (!url.isValid())
        throw FormatError(QStringLiteral("The installer download address %1 is not a valid URL.").arg(release.downloadUrl()));
    if (!http::isWebUrl(url))
        throw FormatError(QStringLiteral("The installer download address %1 is not an http or https address, so it was "
                                         "not downloaded.").arg(release.downloadUrl()));
    if (!detail::isPlainFileName(release.filename()))
        throw FormatError(QStringLiteral("The installer file name in the release manifest is not valid."));
    if (!release.sha256() && url.scheme() != QLatin1String("https"))
        throw Error(QStringLiteral("The installer has no checksum and its download address does not use HTTPS, "
                                   "so it was not downloaded."));

    const QString folder = d->downloadsDirectory;
    const QString target = QDir(folder).filePath(release.filename());
    if (QFileInfo::exists(target) && !QFile::remove(target))
        throw FileError(QStringLiteral("The earlier installer file could not be deleted."), target);
    if (!QDir().mkpath(folder))
        throw FileError(QStringLiteral("The downloads folder could not be created."), folder);

    qint64 total = co_await resolveContentLength(d, url);
    if (onProgress)
        onProgress(0, total);

    ReplyPtr reply = co_await sendBoundedGet(d, url);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // No answer at all: the transport failed before the response head.
        throw HttpError(reply->errorString(), url);
    }
    if (status.toInt() != 200) {
        abandon(reply.get());
        throw HttpError(QStringLiteral("Download failed (%1)").arg(status.toInt()), url, status.toInt());
    }
    if (total < 1 && contentLengthOf(*reply) > 0)
        total = contentLengthOf(*reply);
    // A download that cannot fit is refused before a byte is written.
    if (total > 0) {
        const QStorageInfo disk(folder);
        if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < total) {
            abandon(reply.get());
            throw FileError(QStringLiteral("Not enough disk space to download %1.").arg(release.filename()), target);
        }
    }

    QFile file(target);
    // Unbuffered: each chunk reaches the system in its own write, so a short write shows at once.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw FileError(QStringLiteral("The installer file could not be written: %1").arg(file.errorString()), target);
    const auto &expected = release.sha256();
    // The digest grows with the file, one written chunk at a time, and is ready with its last byte.
    std::optional<platform::Sha256> digest;
    QString actual;
    try {
        if (expected)
            digest.emplace();
        qint64 received = 0;
        // One buffer for the whole body: reading what has arrived (up to kChunkSize) into it costs
        // one copy and no allocation per chunk (readAll() allocates each time and copies piecemeal).
        QByteArray buffer;
        for (;;) {
            const qint64 available = reply->bytesAvailable();
            if (available == 0) {
                if (reply->isFinished())
                    break;
                co_await qCoro(reply.get()).waitForReadyRead(std::chrono::milliseconds(-1));
                continue;
            }
            const qint64 wanted = qMin(available, kChunkSize);
            if (buffer.size() < wanted)
                buffer.resize(wanted);
            const qint64 read = reply->read(buffer.data(), wanted);
            if (read <= 0)
                throw HttpError(reply->errorString(), url, statusOf(*reply));
            if (file.write(buffer.constData(), read) != read)
                throw FileError(writeFailureText(file, folder, release.filename()), target);
            if (digest)
                digest->addData(QByteArrayView(buffer.constData(), read));
            received += read;
            if (onProgress)
                onProgress(received, total);
        }
        if (reply->error() != QNetworkReply::NoError)
            throw HttpError(reply->errorString(), url, statusOf(*reply));
        // A connection closed early can end the body without an error from the client; a short
        // file must not pass for the installer (above all when there is no digest to catch it).
        const qint64 announced = contentLengthOf(*reply);
        if (announced > 0 && received != announced && !reply->hasRawHeader("Content-Encoding"))
            throw HttpError(QStringLiteral("The download ended before the whole installer arrived."), url,
                            statusOf(*reply));
        file.close();
        if (file.error() != QFileDevice::NoError)
            throw FileError(writeFailureText(file, folder, release.filename()), target);
        if (digest)
            actual = digest->hexDigest();
    } catch (...) {
        file.close();
        QFile::remove(target);
        throw;
    }
    reply.reset();

    if (!QFileInfo::exists(target))
        throw FileError(QStringLiteral("Download did not create installer file."), target);

    // The digest covers exactly the bytes written to the closed file, so reading the file back
    // would only repeat it, adding 30 to 50 % to a verified download's time (bench_download).
    if (expected && actual != expected->toLower()) {
        QFile::remove(target);
        throw Error(QStringLiteral("Checksum mismatch for %1.").arg(release.filename()));
    }
    co_return QDir::toNativeSeparators(target);
}

QCoro::Task<int> runWindowsInstaller(std::shared_ptr<InstallerService::State> d, QString file) {
    platform::makeExecutable(localPath(file));
    // The last look before the installer starts: who signed it.
    platform::requireInstallerPublisher(localPath(file), d->installerPublisher);
    co_return co_await d->machine->execute(file, detail::installerSwitches());
}

QCoro::Task<> installApp(std::shared_ptr<InstallerService::State> d, QString file) {
    if (!d->machine->fileExists(file))
        throw FileError(QStringLiteral("Installer file not found."), file);
    const int code = co_await runWindowsInstaller(d, file);
    if (code != 0)
        throw Error(QStringLiteral("Installer failed (exit code %1).").arg(code));
}

QCoro::Task<> installHubUpdate(std::shared_ptr<InstallerService::State> d, QString file) {
    const int code = co_await runWindowsInstaller(d, file);
    if (code != 0)
        throw Error(QStringLiteral("Update installer failed (exit code %1).").arg(code));
    for (const QString &candidate : detail::windowsInstallCandidates(*d->machine)) {
        if (d->machine->fileExists(candidate)) {
            d->machine->startDetached(candidate);
            break;
        }
    }
    d->machine->exitProcess(0);
    // The program is ending; whoever awaits this must not carry on as if the update returned.
    co_await SuspendForever{};
}

}  // namespace

InstallerService::InstallerService(std::shared_ptr<Machine> machine, std::chrono::milliseconds probeTimeout,
                                   QString downloadsDirectory, QString installerPublisher)
    : d(std::make_shared<State>()) {
    d->installerPublisher = std::move(installerPublisher);
    d->machine = std::move(machine);
    d->probeTimeout = probeTimeout;
    d->downloadsDirectory = downloadsDirectory.isEmpty()
        ? QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("downloads"))
        : std::move(downloadsDirectory);
    d->http = http::newClient();
}

InstallerService::~InstallerService() { dispose(); }

QCoro::Task<QString> InstallerService::downloadRelease(AppRelease release, ProgressCallback onProgress) {
    return download(d, std::move(release), std::move(onProgress));
}

QCoro::Task<> InstallerService::install(QString file) { return installApp(d, std::move(file)); }

QCoro::Task<> InstallerService::installSelfUpdate(QString file) { return installHubUpdate(d, std::move(file)); }

void InstallerService::dispose() {
    if (!d->http)
        return;
    std::unique_ptr<QNetworkAccessManager> http = std::move(d->http);
    const auto replies = std::move(d->inFlight);
    d->inFlight.clear();
    for (const QPointer<QNetworkReply> &reply : replies) {
        if (reply)
            abandon(reply);
    }
    http.release()->deleteLater();
}

QString InstallerService::downloadsDirectory() const { return d->downloadsDirectory; }

namespace detail {

QStringList installerSwitches() {
    return {QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/NORESTART"),
            QStringLiteral("/FORCECLOSEAPPLICATIONS"), QStringLiteral("/RESTARTAPPLICATIONS")};
}

QStringList windowsInstallCandidates(const Machine &machine) {
    const QChar sep = QDir::separator();
    const QString hubFolder = QStringLiteral("Quendra Core");
    const QString hubExe = QStringLiteral("quendra_core_app.exe");
    QStringList candidates;
    if (const auto local = machine.environmentVariable(QStringLiteral("LOCALAPPDATA")); local && !local->isEmpty())
        candidates << *local + sep + QStringLiteral("Programs") + sep + hubFolder + sep + hubExe;
    if (const auto programs = machine.environmentVariable(QStringLiteral("ProgramFiles")); programs && !programs->isEmpty())
        candidates << *programs + sep + hubFolder + sep + hubExe;
    return candidates;
}

bool isPlainFileName(const QString &name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(u'\\') || name.contains(u'/') || name.contains(u':'))
        return false;
    if (std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; }))
        return false;
    return !isWindowsDeviceName(name);
}

bool isWindowsDeviceName(const QString &name) {
    // Windows opens the device, not a file, for these names with any extension, and ignores
    // spaces and dots before the extension.
    QString base = name.section(u'.', 0, 0);
    while (base.endsWith(u' ') || base.endsWith(u'.'))
        base.chop(1);
    base = base.toUpper();
    static const QStringList devices{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                     QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (devices.contains(base))
        return true;
    if (base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))) {
        // COM1 to COM9 and LPT1 to LPT9, also with the superscript digits Windows takes for them.
        const QChar digit = base.at(3);
        return (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
    }
    return false;
}

}  // namespace detail

}  // namespace quendra
