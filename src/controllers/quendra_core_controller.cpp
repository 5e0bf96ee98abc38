/*
 * Holds the state of the home screen: it loads the catalog, finds each app's installed version and
 * latest release, publishes them as rows, and runs installs and the program's own update.
 * refresh() builds a new row list aside and swaps it in whole, while installOrUpdate() keeps
 * working on the row it started with. m_actions links the two by entry id, so a running action's
 * progress is copied onto whichever row is listed now. The coroutines hold a shared pointer to the
 * controller and, after a wait, check m_disposed before they touch its state. Listeners learn of
 * state through changed() and of one-off texts through message().
 */
#include "controllers/quendra_core_controller.h"

#include "core/errors.h"
#include "core/site.h"
#include "services/app_version_service.h"
#include "services/catalog_service.h"
#include "services/installed_version_service.h"
#include "services/installer_service.h"
#include "services/update_notification_service.h"

#include <QScopeGuard>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace quendra {

namespace {

// The program's own errors carry a QString and are shown as they are; other exceptions offer only
// bytes, read as UTF-8. The pointer form of dynamic_cast gives null on a mismatch instead of
// throwing.
QString errorText(const std::exception &error) {
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->text();
    return QString::fromUtf8(error.what());
}

// A missing text and an empty one count the same for callers.
bool isPresent(const std::optional<QString> &text) { return text && !text->isEmpty(); }

// "A", "A and B", "A, B and C".
QString listed(const QStringList &names) {
    // The list must not be empty, as first() requires; callers check that. With three names, i = 1
    // adds ", B" because 2 is not 3, and i = 2 adds " and C" because it is the last.
    QString text = names.first();
    for (qsizetype i = 1; i < names.size(); ++i)
        text += (i + 1 == names.size() ? QStringLiteral(" and ") : QStringLiteral(", ")) + names[i];
    return text;
}

// Which programs detection could not run, in one text; empty when it ran them all.
QString programsNotRunText(const DetectionReport &report) {
    // With both kinds of failure the text reads "Could not start A, and B did not answer in time,
    // so some installed versions may be unknown."
    QStringList parts;
    if (!report.programsNotStarted.isEmpty())
        parts << QStringLiteral("Could not start ") + listed(report.programsNotStarted);
    if (!report.programsTimedOut.isEmpty())
        parts << listed(report.programsTimedOut) + QStringLiteral(" did not answer in time");
    if (parts.isEmpty())
        return {};
    return parts.join(QStringLiteral(", and ")) + QStringLiteral(", so some installed versions may be unknown.");
}

QString unverifiedReleasesText(const ReleaseReport &report) {
    // A name refused more than once is listed once, and the count after that decides between
    // singular and plural. The report must hold at least one refusal, which refresh() checks
    // before calling.
    QStringList names;
    for (const ReleaseReport::Refused &refused : report.unverified) {
        if (!names.contains(refused.name))
            names << refused.name;
    }
    return names.size() == 1
        ? QStringLiteral("The latest release of ") + names.first() + QStringLiteral(" could not be verified, so it is not offered.")
        : QStringLiteral("The latest releases of ") + listed(names) +
              QStringLiteral(" could not be verified, so they are not offered.");
}

}  // namespace

// The services are made fresh for the controller and shared by pointer, while the notification
// service is one instance for the whole process, held by a plain pointer that the controller
// doesn't own.
RizavurAdirController::Parts RizavurAdirController::defaultParts() {
    Parts parts;
    parts.catalogService = std::make_shared<CatalogService>();
    parts.installedVersionService = std::make_shared<InstalledVersionService>();
    parts.installerService = std::make_shared<InstallerService>();
    parts.notifications = &UpdateNotificationService::instance();
    parts.runningVersion = [] { return AppVersionService::instance().version(); };
    parts.vendorHost = site::vendorHost();
    return parts;
}

std::shared_ptr<RizavurAdirController> RizavurAdirController::create() { return create(defaultParts()); }

// The controller must be owned by a shared_ptr from the start: its coroutines call
// shared_from_this(), which throws for an object that no shared_ptr owns.
std::shared_ptr<RizavurAdirController> RizavurAdirController::create(Parts parts) {
    return std::shared_ptr<RizavurAdirController>(new RizavurAdirController(std::move(parts)));
}

// Fills the gaps in hand-made parts, but only for the running version, the host and the
// notifications. The catalog, detection and installer services stay as given, so a caller must
// supply those it uses.
RizavurAdirController::RizavurAdirController(Parts parts) : m_parts(std::move(parts)) {
    if (!m_parts.runningVersion)
        m_parts.runningVersion = [] { return AppVersionService::instance().version(); };
    if (m_parts.vendorHost.isEmpty())
        m_parts.vendorHost = site::vendorHost();
    if (!m_parts.notifications)
        m_parts.notifications = &UpdateNotificationService::instance();
}

RizavurAdirController::~RizavurAdirController() = default;

// Once disposed, the controller no longer emits changed(), even if a late progress callback still
// gets here.
void RizavurAdirController::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

std::optional<QString> RizavurAdirController::selfUpdateNotice() const {
    if (!m_selfUpdateRelease)
        return std::nullopt;
    return QStringLiteral("Quendra Core ") + m_selfUpdateRelease->version() + QStringLiteral(" is available (you have ") +
           m_parts.runningVersion() + QStringLiteral(").");
}

QString RizavurAdirController::catalogNoticeText() const {
    return QStringLiteral("Using built-in product list (catalog not on ") + m_parts.vendorHost +
           QStringLiteral(" yet). Install buttons still use live download manifests when available.");
}

QCoro::Task<> RizavurAdirController::refresh(bool silent) {
    // Lives in the coroutine's frame and keeps the controller from being destroyed while a service
    // call is awaited, even if the last outside owner lets go.
    const auto self = shared_from_this();
    if (m_disposed)
        co_return;
    if (!silent) {
        // A silent refresh skips this block, so the loading flag, the last error and the notices
        // stay on show while it works in the background.
        m_loading = true;
        m_error.reset();
        m_catalogNotice.reset();
        // A self-update under way still needs its release for the notice, so both values are
        // cleared only when none is running.
        if (m_selfUpdatePhase == AppActionPhase::idle) {
            m_selfUpdateRelease.reset();
            m_selfUpdateError.reset();
        }
        notify();
    }

    // The services stay alive for this refresh even if the controller lets go of them.
    const std::shared_ptr<CatalogService> catalogService = m_parts.catalogService;
    const std::shared_ptr<InstalledVersionService> installedService = m_parts.installedVersionService;
    const std::shared_ptr<InstallerService> installerService = m_parts.installerService;
    UpdateNotificationService *notifications = m_parts.notifications;
    // Only what this refresh meets at the proxy is told.
    catalogService->takeProxyFailure();

    // The first mark of a shown notification that could not be saved, said once at the end.
    std::optional<QString> markNotSaved;
    try {
        const CatalogLoadResult loaded = co_await catalogService->fetchCatalog();
        if (m_disposed)
            co_return;
        if (loaded.source == CatalogSource::bundled)
            m_catalogNotice = catalogNoticeText();
        const QString baseUrl = loaded.catalog.baseUrl();

        const auto releaseReport = std::make_shared<ReleaseReport>();
        if (m_selfUpdatePhase == AppActionPhase::idle) {
            std::optional<AppRelease> release = co_await catalogService->fetchSelfUpdateRelease(baseUrl, releaseReport);
            if (m_disposed)
                co_return;
            // A self-update that started meanwhile keeps the release it is installing.
            if (m_selfUpdatePhase == AppActionPhase::idle) {
                m_selfUpdateRelease = release;
                if (release) {
                    const NotifyOutcome outcome = co_await notifications->handleSelfUpdateAvailable(*release);
                    if (m_disposed)
                        co_return;
                    markNotSaved = markNotSaved ? markNotSaved : outcome.markNotSaved;
                }
            }
        }

        // Collected aside, so the old rows stay visible during the waits, and an exception halfway
        // leaves m_rows as it was.
        QList<std::shared_ptr<AppRowState>> rows;
        rows.reserve(loaded.catalog.apps().size());
        const auto detectionReport = std::make_shared<DetectionReport>();
        for (const CatalogEntry &entry : loaded.catalog.apps()) {
            InstalledAppInfo installed;
            bool conclusive = true;
            // An entry without any hint for detection skips the probe and counts as conclusively
            // not found, since `installed` stays empty and `conclusive` stays true.
            if (isPresent(entry.registryGuid()) || entry.supportsWindowsPathDetection() || isPresent(entry.bundleName())) {
                const Detection detection = co_await installedService->detectWithEvidence(entry, detectionReport);
                if (m_disposed)
                    co_return;
                installed = detection.installed;
                conclusive = detection.conclusive;
            }
            // A probe that could not run proves nothing: what an earlier refresh of this window
            // found stands, and without it the verdict is unknown.
            bool unknownInstall = false;
            if (!conclusive) {
                // If an earlier refresh found 1.2.0 and this probe timed out, 1.2.0 is kept and
                // compared as usual, but no notification follows because `conclusive` stays false.
                const std::shared_ptr<AppRowState> previous = firstRow(entry.id());
                if (previous && previous->status.installed.isFound())
                    installed = previous->status.installed;
                else
                    installed = InstalledAppInfo::empty();
                unknownInstall = !installed.isFound();
            }

            std::optional<AppRelease> latest;
            if (!entry.comingSoon() && isPresent(entry.latestManifestUrl())) {
                latest = co_await catalogService->fetchLatestRelease(entry, baseUrl, releaseReport, loaded.secure);
                if (m_disposed)
                    co_return;
            }

            // The order decides: an install that couldn't be determined wins over a known release.
            // Without a release there is nothing to compare, so an installed 0.9.2 counts as up to
            // date and a missing version as unknown.
            InstallState verdict;
            if (unknownInstall)
                verdict = InstallState::unknown;
            else if (latest)
                verdict = installedService->compare(installed, *latest);
            else
                verdict = isPresent(installed.version) ? InstallState::upToDate : InstallState::unknown;
            // Coming soon overrides the state on show. Such an entry has no `latest` either, so it
            // can't reach the notification below.
            const InstallState state = entry.comingSoon() ? InstallState::unknown : verdict;
            rows.append(std::make_shared<AppRowState>(entry, AppInstallStatus{state, installed, latest}));

            // Only what this refresh saw is announced, once and for good.
            if (verdict == InstallState::updateAvailable && latest && conclusive) {
                const NotifyOutcome outcome =
                    co_await notifications->notifyAppUpdateAvailable(entry.id(), entry.name(), latest->version());
                if (m_disposed)
                    co_return;
                markNotSaved = markNotSaved ? markNotSaved : outcome.markNotSaved;
            }
        }

        // The swap, the carrying over of running actions and the loading flag all come before
        // notify(), so listeners never see a new row without the progress of its download.
        m_rows = std::move(rows);
        carryActionsOver();
        m_loading = false;
        notify();
        // Runs after the swap, so the releases passed on are the ones this refresh has just found.
        if (installerService)
            installerService->dropStalePartials(latestReleases());
        if (const QString notRun = programsNotRunText(*detectionReport); !silent && !notRun.isEmpty())
            Q_EMIT message(notRun);
        if (!silent && !releaseReport->unverified.isEmpty())
            Q_EMIT message(unverifiedReleasesText(*releaseReport));
        // The initializer runs before the test, so a silent refresh also takes the stored failure
        // out of the service, though it doesn't report it.
        if (const std::optional<QString> proxyFailure = catalogService->takeProxyFailure(); proxyFailure && !silent)
            Q_EMIT message(*proxyFailure);
    } catch (const std::exception &failure) {
        if (m_disposed)
            co_return;
        // The rows from the last successful refresh stay listed. A silent failure leaves m_error
        // alone, so a background attempt doesn't put an error on screen.
        m_loading = false;
        if (!silent)
            m_error = errorText(failure);
        notify();
    }
    // Said whether or not the refresh was silent: the notification it is about was on show.
    if (markNotSaved && !m_disposed)
        Q_EMIT message(*markNotSaved + QStringLiteral(" Update notifications may be shown again."));
}

// Calling it again restarts the period on the same timer. The first refresh comes only after one
// full period, so the initial load is left to the caller.
void RizavurAdirController::startAutoRefresh() {
    if (m_disposed)
        return;
    if (m_autoRefreshTimer)
        m_autoRefreshTimer->stop();
    else
        m_autoRefreshTimer = new QTimer(this);
    // Drops the timeout connection of an earlier call; otherwise each restart would add one more
    // refresh per tick.
    m_autoRefreshTimer->disconnect(this);
    m_autoRefreshTimer->setInterval(m_parts.refreshPeriod);
    // The returned task isn't awaited. The refresh runs on by itself and keeps the controller
    // alive through its own shared pointer.
    connect(m_autoRefreshTimer, &QTimer::timeout, this, [this] { refresh(true); });
    m_autoRefreshTimer->start();
}

// Suspended coroutines aren't cancelled here; they see m_disposed when they resume and leave.
// Nothing in this class's code clears the flag again, so disposal is final.
void RizavurAdirController::dispose() {
    if (m_autoRefreshTimer)
        m_autoRefreshTimer->stop();
    if (m_parts.catalogService)
        m_parts.catalogService->dispose();
    if (m_parts.installerService)
        m_parts.installerService->dispose();
    m_disposed = true;
    disconnect(this, &RizavurAdirController::changed, nullptr, nullptr);
}

// The keys are the same ones downloadRelease() is given, the entry id or hubOwner for the program
// itself. If two rows share an id, the later one wins here, whereas firstRow() returns the
// earlier.
QHash<QString, AppRelease> RizavurAdirController::latestReleases() const {
    QHash<QString, AppRelease> latest;
    for (const auto &row : m_rows) {
        if (row->status.latest)
            latest.insert(row->entry.id(), *row->status.latest);
    }
    if (m_selfUpdateRelease)
        latest.insert(QString::fromLatin1(hubOwner), *m_selfUpdateRelease);
    return latest;
}

std::shared_ptr<AppRowState> RizavurAdirController::firstRow(const QString &id) const {
    for (const auto &row : m_rows) {
        if (row->entry.id() == id)
            return row;
    }
    return nullptr;
}

void RizavurAdirController::showAction(const QString &id, const AppRowState &actionRow) {
    // A refresh may have published a new row for the entry since the action began.
    if (const std::shared_ptr<AppRowState> listed = firstRow(id); listed && listed.get() != &actionRow) {
        // Only the fields of the action are copied; the new row keeps the state and versions its
        // refresh found. If the action's own row is still listed, it has already been changed
        // directly and only the signal is needed.
        listed->phase = actionRow.phase;
        listed->receivedBytes = actionRow.receivedBytes;
        listed->totalBytes = actionRow.totalBytes;
        listed->error = actionRow.error;
    }
    notify();
}

// Without this, a card would fall back to idle after a refresh until the next progress callback.
// An action whose entry has left the catalog is skipped here but runs on.
void RizavurAdirController::carryActionsOver() {
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        if (const std::shared_ptr<AppRowState> listed = firstRow(it.key()); listed && listed != it.value()) {
            listed->phase = it.value()->phase;
            listed->receivedBytes = it.value()->receivedBytes;
            listed->totalBytes = it.value()->totalBytes;
            listed->error = it.value()->error;
        }
    }
}

// The id is taken by value because a coroutine copies its parameters into its frame; a reference
// could dangle after the first wait.
QCoro::Task<> RizavurAdirController::installOrUpdate(QString id) {
    const auto self = shared_from_this();
    if (m_disposed)
        co_return;
    const std::shared_ptr<AppRowState> row = firstRow(id);
    if (!row || !row->status.latest)
        co_return;
    // One action per entry at a time: a second one would rewrite the same installer file.
    if (m_actions.contains(id))
        co_return;
    const AppRelease release = *row->status.latest;
    m_actions.insert(id, row);
    // On success this runs twice, once by hand and once through the guard below. The comparison
    // with `row` keeps the second run from removing a new action for the same id that began during
    // the pause.
    const auto endAction = [this, id, row] {
        if (m_actions.value(id) == row)
            m_actions.remove(id);
    };
    // Covers the other ways out, including failure and disposal, which would otherwise leave the
    // entry locked. It is declared after `self`, so it is destroyed first, while the controller is
    // still alive.
    const auto finished = qScopeGuard(endAction);

    row->phase = AppActionPhase::downloading;
    row->error.reset();
    row->receivedBytes = 0;
    row->totalBytes = 0;
    showAction(id, *row);

    const std::shared_ptr<InstallerService> installer = m_parts.installerService;
    try {
        // The task is made before it is awaited: g++ 12 destroys a lambda argument written inside
        // a co_await expression twice, which would drop the row once too often.
        QCoro::Task<QString> download = installer->downloadRelease(
            release,
            [this, id, row](qint64 received, qint64 total) {
                row->receivedBytes = received;
                row->totalBytes = total;
                showAction(id, *row);
            },
            id);
        const QString file = co_await std::move(download);
        if (m_disposed)
            co_return;
        row->phase = AppActionPhase::installing;
        showAction(id, *row);

        co_await installer->install(file);
        if (m_disposed)
            co_return;
        row->phase = AppActionPhase::idle;
        showAction(id, *row);
        // Ended before the pause, so the entry can be acted on again at once and a refresh
        // published meanwhile doesn't carry this finished action over.
        endAction();

        co_await QCoro::sleepFor(m_parts.installPause);
        if (m_disposed)
            co_return;
        // Not silent, so the new version is detected and any failure is shown. refresh() catches
        // standard exceptions itself, so they end up in m_error and not on this row.
        co_await refresh(false);
    } catch (const std::exception &failure) {
        if (m_disposed)
            co_return;
        // Back to idle, so the action can be tried again. The error stays on the row until the
        // next attempt; once the guard has removed the action, a later refresh doesn't copy it to
        // its new row.
        row->phase = AppActionPhase::idle;
        row->error = errorText(failure);
        showAction(id, *row);
    }
}

// Here the phase itself is the lock: a call while it isn't idle returns at once, and refresh()
// leaves the release alone for as long. m_actions isn't involved.
QCoro::Task<> RizavurAdirController::performSelfUpdate() {
    const auto self = shared_from_this();
    if (m_disposed || !m_selfUpdateRelease || m_selfUpdatePhase != AppActionPhase::idle)
        co_return;
    const AppRelease release = *m_selfUpdateRelease;

    m_selfUpdatePhase = AppActionPhase::downloading;
    m_selfUpdateError.reset();
    m_selfUpdateReceivedBytes = 0;
    m_selfUpdateTotalBytes = 0;
    notify();

    const std::shared_ptr<InstallerService> installer = m_parts.installerService;
    try {
        // Made before it is awaited, as in installOrUpdate.
        QCoro::Task<QString> download = installer->downloadRelease(
            release,
            [this](qint64 received, qint64 total) {
                m_selfUpdateReceivedBytes = received;
                m_selfUpdateTotalBytes = total;
                notify();
            },
            QString::fromLatin1(hubOwner));
        const QString file = co_await std::move(download);
        if (m_disposed)
            co_return;
        m_selfUpdatePhase = AppActionPhase::installing;
        notify();

        // On success the program ends inside this call.
        co_await installer->installSelfUpdate(file);
    } catch (const std::exception &failure) {
        if (m_disposed)
            co_return;
        // The release is kept, so the notice stays on show and the update can be started again.
        m_selfUpdatePhase = AppActionPhase::idle;
        m_selfUpdateError = errorText(failure);
        notify();
    }
}

}  // namespace quendra
