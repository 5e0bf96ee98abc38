#include "services/installer_service.h"

#include "core/errors.h"
#include "platform/executable_file.h"
#include "platform/http_client.h"
#include "platform/installer_file.h"
#include "platform/sha256.h"
#include "services/download_resume.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <coroutine>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace quendra {

struct InstallerService::State {
    std::shared_ptr<Machine> machine;
    std::chrono::milliseconds probeTimeout;
    QString downloadsDirectory;
    QString partialsDirectory;
    DownloadPolicy policy;
    QString installerPublisher;
    // Null once the service is disposed.
    std::unique_ptr<QNetworkAccessManager> http;
    std::vector<QPointer<QNetworkReply>> inFlight;
    // Unfinished downloads being written now, by key.
    QSet<QString> activePartials;
    // Installers downloaded and not yet started, held open, with the digest their download
    // checked; by clean absolute path.
    std::map<QString, std::pair<platform::HeldFile, QString>> held;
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

// Why writing the installer failed, in the user's words: a full disk is named as such.
QString writeFailureText(const platform::PartialFile &file, const QString &folder, const QString &filename) {
    const QStorageInfo disk(folder);
    if (file.diskFull() || (disk.isValid() && disk.bytesAvailable() == 0))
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

using Headers = QList<QPair<QByteArray, QByteArray>>;

ReplyPtr send(InstallerService::State &state, Method method, const QUrl &url, Redirects redirects = Redirects::Follow,
              const Headers &headers = {}) {
    if (!state.http)
        throw StateError(QStringLiteral("The installer service has been closed."));
    QNetworkRequest request(url);
    if (redirects == Redirects::Follow) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(kMaxRedirects);
    } else {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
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
// back as it is. Every hop ends as stalled when nothing arrives for the policy's limit.
QCoro::Task<ReplyPtr> sendBoundedGet(std::shared_ptr<InstallerService::State> d, QUrl url, Headers headers) {
    for (int hop = 0;; ++hop) {
        ReplyPtr reply = send(*d, Method::Get, url, Redirects::Return, headers);
        // The window may be busy between turns; a bounded buffer keeps memory flat whatever the size.
        reply->setReadBufferSize(kReplyBufferSize);
        http::stopWhenSilent(reply.get(), d->policy.stallLimit);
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

// A failed attempt that the next one may get past: a stall, a connection reset or closed early,
// a 5xx, 408 or 429 answer.
struct RetryableFailure {
    std::exception_ptr error;
};

bool isRetryableStatus(int status) { return status >= 500 || status == 408 || status == 429; }

// Transport failures that say nothing about the next attempt's chances, unlike a refused
// connection, an unknown host or a certificate that does not check out.
bool isPassingNetworkFailure(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

// The failure of a reply that ended in an error of the transport (not of its status), in the
// user's words, retryable when another attempt may pass. A reply aborted by dispose() is an
// HttpError that is not retried.
[[noreturn]] void throwTransportFailure(const InstallerService::State &state, const QNetworkReply &reply, const QUrl &url) {
    if (http::stalled(reply)) {
        throw RetryableFailure{std::make_exception_ptr(
            HttpError(QStringLiteral("The download stalled: nothing arrived from %1 for %2.")
                          .arg(url.host(), http::durationText(state.policy.stallLimit)),
                      url))};
    }
    const HttpError error(http::proxyFailure(reply).value_or(reply.errorString()), url, statusOf(reply));
    if (state.http && isPassingNetworkFailure(reply.error()))
        throw RetryableFailure{std::make_exception_ptr(error)};
    throw error;
}

// What a retry asks for: the rest of the file, only while it is the same file.
Headers rangeHeaders(qint64 kept, const QByteArray &validator) {
    return {{QByteArrayLiteral("Range"), QByteArrayLiteral("bytes=") + QByteArray::number(kept) + '-'},
            {QByteArrayLiteral("If-Range"), validator}};
}

// A 206 answer to a resume continues the kept bytes: its range starts where they end and runs to
// the end of a file of the expected size, and a validator it names is the one asked with.
bool continuesTheFile(const QNetworkReply &reply, qint64 kept, qint64 expectedSize, const QByteArray &validator) {
    const auto range = resume::parseContentRange(reply.rawHeader("Content-Range"));
    if (!range || !resume::continuesAt(*range, kept, expectedSize))
        return false;
    const bool byTag = validator.startsWith('"');
    const QByteArray named = reply.rawHeader(byTag ? "ETag" : "Last-Modified").trimmed();
    return named.isEmpty() || named == validator;
}

QString partialKey(const AppRelease &release) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &part : {release.downloadUrl(), release.filename(), release.version(), release.sha256().value_or(QString())}) {
        hash.addData(part.toUtf8());
        hash.addData(QByteArrayView("\n", 1));
    }
    return QString::fromLatin1(hash.result().toHex().left(32));
}

bool isRecordOf(const resume::PartialRecord &record, const AppRelease &release) {
    return record.url == release.downloadUrl() && record.filename == release.filename() &&
           record.version == release.version() && record.sha256 == release.sha256();
}

QString partPath(const QString &folder, const QString &key) { return QDir(folder).filePath(key + QStringLiteral(".part")); }
QString recordPath(const QString &folder, const QString &key) { return QDir(folder).filePath(key + QStringLiteral(".json")); }

void removePartial(const QString &folder, const QString &key) {
    QFile::remove(partPath(folder, key));
    QFile::remove(recordPath(folder, key));
}

// Keys of the records in the folder, with what they hold (null for one that cannot be read).
std::vector<std::pair<QString, std::optional<resume::PartialRecord>>> partialRecords(const QString &folder) {
    std::vector<std::pair<QString, std::optional<resume::PartialRecord>>> records;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files);
    for (const QString &name : names) {
        QFile file(QDir(folder).filePath(name));
        // A record is a few hundred bytes; anything much larger is not one.
        std::optional<resume::PartialRecord> record;
        if (file.open(QIODevice::ReadOnly) && file.size() <= 64 * 1024)
            record = resume::readPartialRecord(file.readAll());
        records.emplace_back(name.chopped(5), std::move(record));
    }
    return records;
}

// Unfinished downloads nobody touched for a week go, their records with them.
void dropOldPartials(const QString &folder) {
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addSecs(-std::chrono::seconds(detail::partialLifetime).count());
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.part"), QStringLiteral("*.json")}, QDir::Files);
    for (const QFileInfo &file : files) {
        if (file.lastModified().toUTC() >= oldest)
            continue;
        // A record goes with its file, a file with its record.
        const QString key = file.completeBaseName();
        if (QFileInfo(partPath(folder, key)).lastModified().toUTC() < oldest || !QFileInfo::exists(partPath(folder, key)))
            removePartial(folder, key);
    }
}

// Room for the rest of a download where it is written, and for the whole installer in the
// downloads folder when that lies on another disk (where it is then copied).
bool hasRoomFor(const QString &partials, const QString &downloads, qint64 total, qint64 kept) {
    const QStorageInfo partialDisk(partials);
    const QStorageInfo finalDisk(downloads);
    const auto tooSmall = [](const QStorageInfo &disk, qint64 needed) {
        return disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < needed;
    };
    if (tooSmall(partialDisk, total - kept))
        return false;
    return partialDisk.device() == finalDisk.device() || !tooSmall(finalDisk, total);
}

QString heldKey(const QString &path) { return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath()); }

// The bytes reported so far never go down: not on a resume, and not when a download starts over.
struct Progress {
    ProgressCallback callback;
    qint64 total = 0;
    qint64 shown = 0;

    void report(qint64 received) {
        shown = std::max(shown, received);
        if (callback)
            callback(shown, total);
    }
};

QCoro::Task<QString> download(std::shared_ptr<InstallerService::State> d, AppRelease release,
                              ProgressCallback onProgress, QString owner) {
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
    // Whoever could change an installer on its way over plain http could change a checksum that
    // came the same way.
    if (url.scheme() != QLatin1String("https") && !release.securelyNamed())
        throw Error(QStringLiteral("The installer's download address does not use HTTPS and its release manifest did "
                                   "not come over HTTPS either, so it was not downloaded."));

    const QString folder = d->downloadsDirectory;
    const QString target = QDir(folder).filePath(release.filename());
    d->held.erase(heldKey(target));
    if (QFileInfo::exists(target) && !QFile::remove(target))
        throw FileError(QStringLiteral("The earlier installer file could not be deleted."), target);
    if (!QDir().mkpath(folder))
        throw FileError(QStringLiteral("The downloads folder could not be created."), folder);
    if (const QString problem = platform::makePrivateFolder(folder); !problem.isEmpty())
        throw FileError(problem, folder);
    const QString partials = d->partialsDirectory;
    if (const QString problem = platform::makePrivateFolder(partials); !problem.isEmpty())
        throw FileError(QStringLiteral("The folder for unfinished downloads could not be made: %1").arg(problem), partials);

    // One download of a release at a time writes its unfinished file.
    const QString key = partialKey(release);
    if (d->activePartials.contains(key))
        throw StateError(QStringLiteral("%1 is being downloaded already.").arg(release.filename()));
    d->activePartials.insert(key);
    const auto released = qScopeGuard([d, key] { d->activePartials.remove(key); });

    // What an earlier run left of this release; those of the owner's other releases go.
    std::optional<resume::PartialRecord> record;
    for (auto &[otherKey, otherRecord] : partialRecords(partials)) {
        if (otherKey == key)
            record = std::move(otherRecord);
        else if (!owner.isEmpty() && otherRecord && otherRecord->owner == owner && !d->activePartials.contains(otherKey))
            removePartial(partials, otherKey);
    }
    // Bytes written in another run are taken only where the digest will vouch for all of them.
    if (record && (!isRecordOf(*record, release) || !release.sha256()))
        record.reset();

    platform::PartialFile file = platform::PartialFile::open(partPath(partials, key));
    if (!file.isOpen())
        throw FileError(QStringLiteral("The installer file could not be written: %1").arg(file.errorString()), target);
    QByteArray validator = record ? record->validator : QByteArray();
    qint64 expectedSize = record ? record->expectedSize : 0;
    qint64 kept = record ? file.size() : 0;
    std::optional<platform::Sha256> digest(std::in_place);
    const auto startOver = [&] {
        if (!file.truncate())
            throw FileError(writeFailureText(file, partials, release.filename()), target);
        kept = 0;
        validator.clear();
        expectedSize = 0;
        digest.emplace();
        QFile::remove(recordPath(partials, key));
    };
    bool keepPartial = false;
    QString actual;
    try {
        if (kept < 0 || (expectedSize > 0 && kept > expectedSize))
            startOver();
        Progress progress{std::move(onProgress)};
        progress.total = co_await resolveContentLength(d, url);
        // A file of another size is another file.
        if (kept > 0 && progress.total > 0 && expectedSize > 0 && progress.total != expectedSize)
            startOver();
        if (kept == 0 && file.size() != 0)
            startOver();
        // The digest covers the whole file: the kept part is read again first.
        if (kept > 0 && !file.readFromStart(kept, [&digest](QByteArrayView bytes) { digest->addData(bytes); }))
            startOver();
        if (progress.total < 1)
            progress.total = expectedSize;
        progress.report(kept);

        int failuresInARow = 0;
        for (;;) {
            const bool resuming = kept > 0 && !validator.isEmpty();
            if (kept > 0 && !resuming)
                startOver();
            const qint64 keptBefore = kept;
            std::exception_ptr retryable;
            try {
                // Made before it is awaited: g++ 12 destroys a temporary inside a co_await expression twice.
                const Headers headers = resuming ? rangeHeaders(kept, validator) : Headers();
                QCoro::Task<ReplyPtr> sending = sendBoundedGet(d, url, headers);
                ReplyPtr reply = co_await std::move(sending);
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                // A 407 is the proxy's answer, not the site's.
                if (!status.isValid() || http::proxyFailure(*reply))
                    throwTransportFailure(*d, *reply, url);
                const int code = status.toInt();
                if (resuming && (code == 416 || (code == 206 && !continuesTheFile(*reply, kept, expectedSize, validator)))) {
                    // Not the rest of this file: it starts over at once.
                    abandon(reply.get());
                    startOver();
                    continue;
                }
                if (code == 200) {
                    if (kept > 0)
                        startOver();
                    // Offsets into a body the client decodes are not offsets into the file.
                    const bool encoded = reply->hasRawHeader("Content-Encoding");
                    validator = encoded ? QByteArray()
                                        : resume::resumeValidator(reply->rawHeader("ETag"), reply->rawHeader("Last-Modified"),
                                                                  reply->rawHeader("Date"));
                    expectedSize = encoded ? 0 : contentLengthOf(*reply);
                    if (progress.total < 1 && contentLengthOf(*reply) > 0)
                        progress.total = contentLengthOf(*reply);
                    if (!validator.isEmpty()) {
                        const resume::PartialRecord note{owner, release.downloadUrl(), release.filename(), release.version(),
                                                         release.sha256(), validator, expectedSize};
                        QSaveFile saved(recordPath(partials, key));
                        if (!saved.open(QIODevice::WriteOnly) || saved.write(resume::writePartialRecord(note)) < 0 || !saved.commit())
                            validator.clear();
                    }
                } else if (code == 206 && resuming) {
                    if (progress.total < 1)
                        progress.total = kept + contentLengthOf(*reply);
                } else {
                    abandon(reply.get());
                    HttpError failure(QStringLiteral("Download failed (%1)").arg(code), url, code);
                    if (isRetryableStatus(code))
                        throw RetryableFailure{std::make_exception_ptr(failure)};
                    throw failure;
                }
                // A download that cannot fit is refused before a byte is written.
                if (progress.total > 0 && !hasRoomFor(partials, folder, progress.total, kept)) {
                    abandon(reply.get());
                    throw FileError(QStringLiteral("Not enough disk space to download %1.").arg(release.filename()), target);
                }

                // One buffer for the whole body: reading what has arrived (up to kChunkSize) into it
                // costs one copy and no allocation per chunk.
                QByteArray buffer;
                qint64 received = 0;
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
                        throwTransportFailure(*d, *reply, url);
                    const QByteArrayView chunk(buffer.constData(), read);
                    if (!file.append(chunk))
                        throw FileError(writeFailureText(file, partials, release.filename()), target);
                    digest->addData(chunk);
                    received += read;
                    kept += read;
                    progress.report(kept);
                }
                if (reply->error() != QNetworkReply::NoError)
                    throwTransportFailure(*d, *reply, url);
                // A connection closed early can end the body without an error from the client; a
                // short file must not pass for the installer.
                const qint64 announced = contentLengthOf(*reply);
                if (announced > 0 && received != announced && !reply->hasRawHeader("Content-Encoding")) {
                    throw RetryableFailure{std::make_exception_ptr(
                        HttpError(QStringLiteral("The download ended before the whole installer arrived."), url, code))};
                }
                break;
            } catch (const RetryableFailure &failure) {
                retryable = failure.error;
            } catch (const HttpError &) {
                // Closed while the answer was under way: the hub is going, and the next one resumes.
                keepPartial = !d->http;
                throw;
            } catch (const StateError &) {
                keepPartial = true;
                throw;
            }
            failuresInARow = kept - keptBefore >= d->policy.renewingProgress ? 1 : failuresInARow + 1;
            const auto pause = detail::retryDelay(d->policy, failuresInARow, QRandomGenerator::global()->generateDouble());
            keepPartial = true;
            if (!pause || !d->http)
                std::rethrow_exception(retryable);
            // A precise timer: a coarse one may add a twentieth to each pause.
            QTimer waiting;
            waiting.setSingleShot(true);
            waiting.setTimerType(Qt::PreciseTimer);
            waiting.start(*pause);
            co_await &waiting;
            if (!d->http)
                std::rethrow_exception(retryable);
            keepPartial = false;
        }
        actual = digest->hexDigest();
    } catch (...) {
        file.close();
        if (!keepPartial || kept == 0 || validator.isEmpty())
            removePartial(partials, key);
        throw;
    }

    const auto &expected = release.sha256();
    if (expected && actual != expected->toLower()) {
        file.close();
        removePartial(partials, key);
        throw Error(QStringLiteral("Checksum mismatch for %1.").arg(release.filename()));
    }
    // Renamed while still open, so nothing can take its place on the way.
    if (!file.rename(target)) {
        const QString failure = writeFailureText(file, folder, release.filename());
        file.close();
        removePartial(partials, key);
        throw FileError(failure, target);
    }
    // Closed before it is held again for reading only: Windows starts no program from a file that
    // a handle holds open for writing.
    file.close();
    QFile::remove(recordPath(partials, key));
    platform::HeldFile hold = platform::HeldFile::open(target);
    if (!QFileInfo::exists(target))
        throw FileError(QStringLiteral("Download did not create installer file."), target);
    if (!hold.isOpen())
        throw FileError(QStringLiteral("The installer file could not be opened: %1").arg(hold.errorString()), target);
    d->held.insert_or_assign(heldKey(target), std::pair{std::move(hold), actual});
    co_return QDir::toNativeSeparators(target);
}

// Runs right before an installer starts, on the file held open for its start, so that what is
// checked is what starts: its digest again, when the service downloaded it (`downloaded`), and
// who signed it.
void checkBeforeStart(platform::HeldFile &held, const QString &downloaded, const QString &publisher) {
    if (!downloaded.isEmpty() && held.sha256() != downloaded) {
        const QString path = held.path();
        held.close();
        QFile::remove(path);
        throw Error(QStringLiteral("The installer file was changed after its download was checked, so it was not run."));
    }
    platform::requireInstallerPublisher(held.path(), publisher);
}

// Opens the installer for its start and checks it there; the download's own hold is let go only
// once the new one is open.
platform::HeldFile holdForStart(InstallerService::State &state, const QString &file) {
    platform::HeldFile held = platform::HeldFile::open(file);
    QString downloaded;
    if (const auto it = state.held.find(heldKey(file)); it != state.held.end()) {
        downloaded = it->second.second;
        state.held.erase(it);
    }
    if (!held.isOpen())
        throw FileError(QStringLiteral("The installer file cannot be opened to check it: %1").arg(held.errorString()), file);
    checkBeforeStart(held, downloaded, state.installerPublisher);
    return held;
}

QCoro::Task<int> runWindowsInstaller(std::shared_ptr<InstallerService::State> d, QString file) {
    platform::makeExecutable(localPath(file));
    // Held until the installer has ended, which is past its start.
    const platform::HeldFile held = holdForStart(*d, localPath(file));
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
    : InstallerService(std::move(machine), probeTimeout, std::move(downloadsDirectory), DownloadPolicy{}, QString(),
                       std::move(installerPublisher)) {}

InstallerService::InstallerService(std::shared_ptr<Machine> machine, std::chrono::milliseconds probeTimeout,
                                   QString downloadsDirectory, DownloadPolicy policy, QString partialsDirectory,
                                   QString installerPublisher)
    : d(std::make_shared<State>()) {
    d->installerPublisher = std::move(installerPublisher);
    d->machine = std::move(machine);
    d->probeTimeout = probeTimeout;
    d->downloadsDirectory = downloadsDirectory.isEmpty()
        ? QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("downloads"))
        : QDir::cleanPath(downloadsDirectory);
    d->partialsDirectory = partialsDirectory.isEmpty()
        ? QDir::cleanPath(d->downloadsDirectory + QStringLiteral("/../partial-") + QFileInfo(d->downloadsDirectory).fileName())
        : std::move(partialsDirectory);
    d->policy = std::move(policy);
    d->http = http::newClient();
    dropOldPartials(d->partialsDirectory);
}

InstallerService::~InstallerService() { dispose(); }

QCoro::Task<QString> InstallerService::downloadRelease(AppRelease release, ProgressCallback onProgress, QString owner) {
    return download(d, std::move(release), std::move(onProgress), std::move(owner));
}

QCoro::Task<> InstallerService::install(QString file) { return installApp(d, std::move(file)); }

QCoro::Task<> InstallerService::installSelfUpdate(QString file) { return installHubUpdate(d, std::move(file)); }

void InstallerService::dispose() {
    d->held.clear();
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

QString InstallerService::partialsDirectory() const { return d->partialsDirectory; }

void InstallerService::dropStalePartials(const QHash<QString, AppRelease> &latest) {
    for (const auto &[key, record] : partialRecords(d->partialsDirectory)) {
        if (!record || d->activePartials.contains(key))
            continue;
        if (const auto it = latest.constFind(record->owner); it != latest.cend() && !isRecordOf(*record, *it))
            removePartial(d->partialsDirectory, key);
    }
}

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

std::optional<std::chrono::milliseconds> retryDelay(const DownloadPolicy &policy, int retry, double unit) {
    if (retry < 1 || retry > policy.retryDelays.size())
        return std::nullopt;
    const double base = double(policy.retryDelays[retry - 1].count());
    const double jitter = std::clamp(policy.jitter, 0.0, 1.0);
    return std::chrono::milliseconds(qint64(base * (1.0 - jitter + 2.0 * jitter * std::clamp(unit, 0.0, 1.0))));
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
