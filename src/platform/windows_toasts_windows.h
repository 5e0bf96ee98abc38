#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace quendra {

// Toast notifications of Windows 10 and later, sent through the Windows Runtime notification API
// under an AppUserModelID (the Start-menu shortcut must carry the same one). The mingw headers
// hold no declarations of that API, so the few interfaces used are declared here.
class WindowsToasts {
public:
    // Runs on a thread of the Windows Runtime, with the identifier of the toast that was clicked.
    using ActivationCallback = std::function<void(const QString &identifier)>;

    // Null where this Windows has no toast API (older Windows, Wine).
    static std::unique_ptr<WindowsToasts> create(const QString &appUserModelId, ActivationCallback onActivated);

    virtual ~WindowsToasts() = default;

    // Hands one toast to Windows; false when it refused it.
    virtual bool show(const QString &identifier, const QString &title, const QString &body, bool silent) = 0;
};

}  // namespace quendra
