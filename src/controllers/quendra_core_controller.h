#pragma once

#include "models/app_release.h"
#include "models/install_state.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace quendra {

class CatalogService;
class InstalledVersionService;
class InstallerService;
class UpdateNotificationService;

// The single source of truth of the home screen: the rows of the catalog with their verdicts,
// the hub's own update, and the actions that install, update and self-update. Observers connect
// to changed(), which is emitted synchronously after every change.
//
// The controller is always held by a std::shared_ptr (see create()). Every asynchronous
// operation keeps it alive until it ends, so work still running after dispose() never touches
// freed memory; after dispose() such work stops at its next step without telling anyone.
class RizavurAdirController : public QObject, public std::enable_shared_from_this<RizavurAdirController> {
    Q_OBJECT
public:
    struct Parts {
        std::shared_ptr<CatalogService> catalogService;
        std::shared_ptr<InstalledVersionService> installedVersionService;
        std::shared_ptr<InstallerService> installerService;
        UpdateNotificationService *notifications = nullptr;
        // The running hub's version, for the self-update notice.
        std::function<QString()> runningVersion;
        // The vendor site's host, for the catalog notice.
        QString vendorHost;
        std::chrono::milliseconds installPause = std::chrono::seconds(4);
        std::chrono::milliseconds refreshPeriod = std::chrono::hours(1);
    };

    // A controller with its own new services, as the home screen uses it.
    static std::shared_ptr<RizavurAdirController> create();
    static std::shared_ptr<RizavurAdirController> create(Parts parts);
    ~RizavurAdirController() override;

    // Parts the real program uses (services with their own HTTP clients, the shared notification
    // service, the build's vendor host, the pauses of the behaviour).
    static Parts defaultParts();

    const std::shared_ptr<CatalogService> &catalogService() const { return m_parts.catalogService; }
    const std::shared_ptr<InstalledVersionService> &installedVersionService() const { return m_parts.installedVersionService; }
    const std::shared_ptr<InstallerService> &installerService() const { return m_parts.installerService; }
    QTimer *autoRefreshTimer() const { return m_autoRefreshTimer; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &catalogNotice() const { return m_catalogNotice; }
    const std::optional<AppRelease> &selfUpdateRelease() const { return m_selfUpdateRelease; }
    AppActionPhase selfUpdatePhase() const { return m_selfUpdatePhase; }
    qint64 selfUpdateReceivedBytes() const { return m_selfUpdateReceivedBytes; }
    qint64 selfUpdateTotalBytes() const { return m_selfUpdateTotalBytes; }
    const std::optional<QString> &selfUpdateError() const { return m_selfUpdateError; }
    const QList<std::shared_ptr<AppRowState>> &rows() const { return m_rows; }

    // "Quendra Core X is available (you have Y)." while a newer hub is known.
    std::optional<QString> selfUpdateNotice() const;
    // The notice shown while the catalog comes from the built-in list.
    QString catalogNoticeText() const;
    // The latest release known of each row's entry, by id, and of the hub as hubOwner.
    QHash<QString, AppRelease> latestReleases() const;
    // What the hub's own downloads are made for, beside the catalog entries' ids.
    static constexpr const char *hubOwner = "quendra-core";

    // Loads the catalog, checks for a newer hub, detects and judges every entry, then publishes
    // the new rows. Never fails: a failure ends the refresh with the old rows kept. A silent
    // refresh shows no progress and reports no error.
    QCoro::Task<> refresh(bool silent = false);
    // Starts (or restarts) the hourly silent refresh; the first tick comes after one period.
    void startAutoRefresh();
    // Stops the timer, releases the services and drops every observer.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    // Downloads and runs the latest installer of the row with this entry id, then refreshes.
    QCoro::Task<> installOrUpdate(QString id);
    // Downloads and runs the hub's own installer; on success the program ends.
    QCoro::Task<> performSelfUpdate();

Q_SIGNALS:
    void changed();
    // A short text for the window's message bar, such as a program detection could not start.
    void message(const QString &text);

private:
    explicit RizavurAdirController(Parts parts);
    void notify();
    std::shared_ptr<AppRowState> firstRow(const QString &id) const;
    // Shows an action's progress on the listed row of its entry too, then notifies.
    void showAction(const QString &id, const AppRowState &actionRow);
    // Gives rows just published the phase, progress and error of the actions still running.
    void carryActionsOver();

    Parts m_parts;
    QTimer *m_autoRefreshTimer = nullptr;
    bool m_loading = true;
    std::optional<QString> m_error;
    std::optional<QString> m_catalogNotice;
    std::optional<AppRelease> m_selfUpdateRelease;
    AppActionPhase m_selfUpdatePhase = AppActionPhase::idle;
    qint64 m_selfUpdateReceivedBytes = 0;
    qint64 m_selfUpdateTotalBytes = 0;
    std::optional<QString> m_selfUpdateError;
    QList<std::shared_ptr<AppRowState>> m_rows;
    // The row each running install or update was started on, by entry id.
    QHash<QString, std::shared_ptr<AppRowState>> m_actions;
    bool m_disposed = false;
};

}  // namespace quendra
