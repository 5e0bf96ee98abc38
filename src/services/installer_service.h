#pragma once

#include "models/app_release.h"
#include "platform/installer_publisher.h"
#include "platform/machine.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quendra {

// Bytes received so far and the expected total; a total of 0 means the size is unknown.
using ProgressCallback = std::function<void(qint64 received, qint64 total)>;

// How an installer download copes with the network: a transfer that stalls fails, a failed
// attempt that may pass next time is tried again after a pause, and each retry resumes where the
// file ends.
struct DownloadPolicy {
    // An attempt that receives nothing for this long fails as stalled.
    std::chrono::milliseconds stallLimit = std::chrono::seconds(30);
    // The pauses before the second and the third attempt; there are as many retries as pauses.
    QList<std::chrono::milliseconds> retryDelays{std::chrono::seconds(1), std::chrono::seconds(4)};
    // Each pause is drawn from [pause * (1 - jitter), pause * (1 + jitter)], so hubs that lost the
    // same server do not all come back at once.
    double jitter = 0.25;
    // A failed attempt that brought at least this many new bytes starts the count of retries
    // afresh: a link that drops now and then still gets a large installer through.
    qint64 renewingProgress = 1 << 20;
};

// Downloads installers into the hub's downloads folder, checks their SHA-256 digest and runs them
// silently; for the hub's own update it also starts the freshly installed hub and ends this one.
//
// A download is written into the folder of unfinished downloads (never into the downloads folder,
// never under the installer's name) beside a small record of its address, validator and size, so
// that a retry, or the next install of the same release after the hub restarted, resumes it.
// Only a complete file whose digest was checked is moved into the downloads folder. From then on
// it is held open until its installer has started, and its digest is taken again from the open
// file right before the start.
//
// Coroutines of the service stay valid when the service is disposed or destroyed while they are
// suspended: they keep the state they need alive themselves.
class InstallerService {
public:
    // `installerPublisher`: the signer every installer must carry before it runs (Windows);
    // empty: not checked.
    explicit InstallerService(std::shared_ptr<Machine> machine = systemMachine(),
                              std::chrono::milliseconds probeTimeout = std::chrono::seconds(12),
                              QString downloadsDirectory = {},
                              QString installerPublisher = platform::pinnedInstallerPublisher());
    // With the download policy given; `partialsDirectory` defaults to "partial-" + the downloads
    // folder's name, beside it.
    InstallerService(std::shared_ptr<Machine> machine, std::chrono::milliseconds probeTimeout, QString downloadsDirectory,
                     DownloadPolicy policy, QString partialsDirectory = {},
                     QString installerPublisher = platform::pinnedInstallerPublisher());
    ~InstallerService();

    InstallerService(const InstallerService &) = delete;
    InstallerService &operator=(const InstallerService &) = delete;

    // Downloads the release's installer and gives its path in the downloads folder, under its
    // file name. `onProgress` is called with (bytes kept from an earlier attempt, total) before the
    // request and then once per received chunk; the bytes it reports never go down, also while a
    // retry waits or a download starts over. A failed call leaves nothing in the downloads folder;
    // what arrived stays in the folder of unfinished downloads when a later call may resume it.
    // `owner` names what the installer is for (a catalog entry's id), so that an unfinished
    // download of an older release of it can be dropped.
    QCoro::Task<QString> downloadRelease(AppRelease release, ProgressCallback onProgress, QString owner = {});

    // Runs an app installer silently; completes when it ended with exit code 0.
    QCoro::Task<> install(QString file);

    // Runs the hub's own installer silently. On exit code 0 it starts the installed hub and ends
    // the running program, so it never completes normally; otherwise it fails.
    QCoro::Task<> installSelfUpdate(QString file);

    // Closes the HTTP client: transfers in flight fail, later calls fail.
    void dispose();

    // The folder downloads are saved in (not created here).
    QString downloadsDirectory() const;
    // The folder of unfinished downloads and their records.
    QString partialsDirectory() const;

    // Drops the unfinished downloads made for an owner in `latest` whose release is not that
    // owner's latest one any more. Those of other owners, and downloads under way, stay.
    void dropStalePartials(const QHash<QString, AppRelease> &latest);

    struct State;

private:
    std::shared_ptr<State> d;
};

namespace detail {

// The Inno Setup switches every installer is run with, in order.
QStringList installerSwitches();

// Paths at which an installed hub executable may be found, per-user install first.
QStringList windowsInstallCandidates(const Machine &machine);

// True for a plain file name: not empty, no "\", "/" or ":", not "." or "..", no control
// character and no Windows device name.
bool isPlainFileName(const QString &name);
// True for CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (any letter case), with or without
// an extension.
bool isWindowsDeviceName(const QString &name);

// The pause before retry number `retry` (1 for the first), with `unit` in [0, 1) placing it
// within the jitter; no value past the last retry the policy allows.
std::optional<std::chrono::milliseconds> retryDelay(const DownloadPolicy &policy, int retry, double unit);

// How long an unfinished download is kept without being touched.
inline constexpr std::chrono::hours partialLifetime{24 * 7};

}  // namespace detail

}  // namespace quendra
