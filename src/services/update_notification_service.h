#pragma once

#include "models/app_release.h"
#include "platform/desktop_notifier.h"
#include "platform/preferences.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace quendra {

// What became of a notification the caller asked for that the caller should pass on.
struct NotifyOutcome {
    // The notification was shown, but the mark that it was could not be saved, so it will be
    // shown again: the preferences store's error text.
    std::optional<QString> markNotSaved;
};

// Tells the user about new releases of catalog apps and of the hub through desktop
// notifications, once per app and version, remembered in the preferences store.
class UpdateNotificationService {
public:
    // What a click on a notification does to the main window.
    struct WindowOperations {
        std::function<QCoro::Task<>()> show;
        std::function<QCoro::Task<>()> focus;
    };

    UpdateNotificationService(std::shared_ptr<DesktopNotifier> notifier, std::shared_ptr<Preferences> preferences,
                              WindowOperations window,
                              std::function<QString()> runningVersion = {} /* empty: AppVersionService */);
    ~UpdateNotificationService();

    UpdateNotificationService(const UpdateNotificationService &) = delete;
    UpdateNotificationService &operator=(const UpdateNotificationService &) = delete;

    // The program's single instance, on the desktop's notifier, the shared preferences and the
    // main window.
    static UpdateNotificationService &instance();

    // Sets up the notification platform once; later calls do nothing.
    QCoro::Task<> initialize();
    bool isInitialized() const;

    // Neither fails for a notification that cannot be shown nor for a mark that cannot be saved.
    QCoro::Task<NotifyOutcome> notifyAppUpdateAvailable(QString id, QString name, QString version);
    // Notifies about a new hub release once per version, and asks the registered prompt to
    // offer the update every time.
    QCoro::Task<NotifyOutcome> handleSelfUpdateAvailable(AppRelease release);

    void setSelfUpdatePrompt(std::function<void()> prompt);
    void clearSelfUpdatePrompt();
    bool hasSelfUpdatePrompt() const;

    struct State;

private:
    std::shared_ptr<State> d;
};

}  // namespace quendra
