#pragma once

#include "models/app_release.h"
#include "platform/installer_publisher.h"
#include "platform/machine.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace quendra {

// Bytes received so far and the expected total; a total of 0 means the size is unknown.
using ProgressCallback = std::function<void(qint64 received, qint64 total)>;

// Downloads installers into the hub's downloads folder, checks their SHA-256 digest and runs them
// silently; for the hub's own update it also starts the freshly installed hub and ends this one.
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
    ~InstallerService();

    InstallerService(const InstallerService &) = delete;
    InstallerService &operator=(const InstallerService &) = delete;

    // Streams the release's installer into the downloads folder under its file name and gives
    // the file's path. `onProgress` is called with (0, total) before the request and then once
    // per received chunk. A failed call leaves no partial file behind.
    QCoro::Task<QString> downloadRelease(AppRelease release, ProgressCallback onProgress);

    // Runs an app installer silently; completes when it ended with exit code 0.
    QCoro::Task<> install(QString file);

    // Runs the hub's own installer silently. On exit code 0 it starts the installed hub and ends
    // the running program, so it never completes normally; otherwise it fails.
    QCoro::Task<> installSelfUpdate(QString file);

    // Closes the HTTP client: transfers in flight fail, later calls fail.
    void dispose();

    // The folder downloads are saved in (not created here).
    QString downloadsDirectory() const;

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

}  // namespace detail

}  // namespace quendra
