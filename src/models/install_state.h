#pragma once

#include "models/app_release.h"
#include "models/catalog_entry.h"

#include <QString>

#include <optional>

namespace quendra {

// What detection found of an installed app. Both fields absent: nothing was found.
struct InstalledAppInfo {
    std::optional<QString> version;
    std::optional<QString> installLocation;

    // A result counts as found exactly when it carries a non-empty version.
    bool isFound() const { return version && !version->isEmpty(); }

    static const InstalledAppInfo &empty();

    friend bool operator==(const InstalledAppInfo &, const InstalledAppInfo &) = default;
};

// The verdict for an app, in this order.
enum class InstallState { notInstalled, upToDate, updateAvailable, unknown };

// The phase of an install, update or self-update action, in this order.
enum class AppActionPhase { idle, downloading, installing };

// The verdict for a catalog entry at the time of the refresh that built it.
struct AppInstallStatus {
    InstallState state = InstallState::unknown;
    InstalledAppInfo installed;
    std::optional<AppRelease> latest;
};

// One row of the home screen. `entry` and `status` are fixed when the row is built; the rest
// is changed in place by the row's install or update action.
struct AppRowState {
    AppRowState(CatalogEntry entry, AppInstallStatus status)
        : entry(std::move(entry)), status(std::move(status)) {}

    const CatalogEntry entry;
    const AppInstallStatus status;
    AppActionPhase phase = AppActionPhase::idle;
    qint64 receivedBytes = 0;
    qint64 totalBytes = 0;  // 0 or less: no size given
    std::optional<QString> error;
};

}  // namespace quendra
