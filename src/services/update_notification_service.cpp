#include "services/update_notification_service.h"

#include "core/errors.h"
#include "services/app_version_service.h"
#include "services/desktop_window.h"

#include <QUuid>

namespace quendra {

struct UpdateNotificationService::State {
    std::shared_ptr<DesktopNotifier> notifier;
    std::shared_ptr<Preferences> preferences;
    WindowOperations window;
    std::function<QString()> runningVersion;
    bool initialized = false;
    std::function<void()> selfUpdatePrompt;
};

namespace {

const QString kAppName = QStringLiteral("Quendra Core");

DesktopNotification notification(QString title, QString body) {
    DesktopNotification n;
    n.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    n.title = std::move(title);
    n.body = std::move(body);
    n.silent = false;
    return n;
}

QCoro::Task<> focusAppWindow(std::shared_ptr<UpdateNotificationService::State> d) {
    co_await d->window.show();
    co_await d->window.focus();
}

// A click has no caller to report to: a failure ends that click's handling only.
QCoro::Task<> handleClick(std::weak_ptr<UpdateNotificationService::State> weak, bool thenPrompt) {
    try {
        std::shared_ptr<UpdateNotificationService::State> d = weak.lock();
        if (!d)
            co_return;
        co_await focusAppWindow(d);
        if (thenPrompt && d->selfUpdatePrompt)
            d->selfUpdatePrompt();
    } catch (...) {
    }
}

std::function<void()> clickHandler(const std::shared_ptr<UpdateNotificationService::State> &d, bool thenPrompt) {
    return [weak = std::weak_ptr(d), thenPrompt] { handleClick(weak, thenPrompt); };
}

// A notification that cannot be shown (no notification server, notifications switched off) is
// no reason to stop what the hub is doing: it is simply tried again next time, as its key stays
// unwritten. True when the notification was handed over.
QCoro::Task<bool> showContained(std::shared_ptr<UpdateNotificationService::State> d, DesktopNotification notification,
                                std::function<void()> onClick) {
    try {
        co_await d->notifier->show(std::move(notification), std::move(onClick));
    } catch (const std::exception &) {
        co_return false;
    }
    co_return true;
}

// A mark that cannot be saved is contained like a notification that cannot be shown: the
// notification is simply shown again next time.
NotifyOutcome markShown(UpdateNotificationService::State &d, const QString &key) {
    try {
        d.preferences->setBool(key, true);
    } catch (const Error &error) {
        return NotifyOutcome{error.text()};
    } catch (const std::exception &error) {
        return NotifyOutcome{QString::fromUtf8(error.what())};
    }
    return {};
}

QCoro::Task<> initializeNotifications(std::shared_ptr<UpdateNotificationService::State> d) {
    if (d->initialized)
        co_return;
    // Whether or not the platform accepted, showing will tell the caller.
    co_await d->notifier->setUp(kAppName, ShortcutPolicy::requireCreate);
    d->initialized = true;
}

QCoro::Task<NotifyOutcome> notifyApp(std::shared_ptr<UpdateNotificationService::State> d, QString id, QString name,
                                     QString version) {
    if (!d->initialized)
        co_return NotifyOutcome{};
    const QString key = QStringLiteral("notified_app_update_") + id + u'_' + version;
    if (d->preferences->boolValue(key).value_or(false))
        co_return NotifyOutcome{};
    // Made before the co_await: g++ 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<bool> shown = showContained(
        d, notification(name + QStringLiteral(" update available"),
                        QStringLiteral("Version ") + version + QStringLiteral(" is ready to install in Quendra Core.")),
        clickHandler(d, false));
    if (co_await std::move(shown))
        co_return markShown(*d, key);
    co_return NotifyOutcome{};
}

QCoro::Task<bool> showSelfUpdateNotification(std::shared_ptr<UpdateNotificationService::State> d, AppRelease release) {
    QCoro::Task<bool> shown = showContained(
        d, notification(QStringLiteral("Quendra Core update available"),
                        QStringLiteral("Version ") + release.version() + QStringLiteral(" is ready. You are on ") +
                            d->runningVersion() + QStringLiteral(". Click to open Quendra Core and update.")),
        clickHandler(d, true));
    co_return co_await std::move(shown);
}

QCoro::Task<NotifyOutcome> handleSelfUpdate(std::shared_ptr<UpdateNotificationService::State> d, AppRelease release) {
    NotifyOutcome outcome;
    if (!d->initialized)
        co_return outcome;
    const QString key = QStringLiteral("notified_self_update_") + release.version();
    if (!d->preferences->boolValue(key).value_or(false)) {
        if (co_await showSelfUpdateNotification(d, release))
            outcome = markShown(*d, key);
    }
    if (d->selfUpdatePrompt)
        d->selfUpdatePrompt();
    co_return outcome;
}

}  // namespace

UpdateNotificationService::UpdateNotificationService(std::shared_ptr<DesktopNotifier> notifier,
                                                     std::shared_ptr<Preferences> preferences,
                                                     WindowOperations window,
                                                     std::function<QString()> runningVersion)
    : d(std::make_shared<State>()) {
    d->notifier = std::move(notifier);
    d->preferences = std::move(preferences);
    d->window = std::move(window);
    d->runningVersion = runningVersion
        ? std::move(runningVersion)
        : std::function<QString()>([] { return AppVersionService::instance().version(); });
}

UpdateNotificationService::~UpdateNotificationService() = default;

UpdateNotificationService &UpdateNotificationService::instance() {
    // Never destroyed: its notifier holds a bus connection that must not outlive the application.
    static UpdateNotificationService &service = *new UpdateNotificationService(
        systemDesktopNotifier(), Preferences::shared(),
        WindowOperations{[] { return DesktopWindow::instance().show(); },
                         [] { return DesktopWindow::instance().focus(); }});
    return service;
}

QCoro::Task<> UpdateNotificationService::initialize() { return initializeNotifications(d); }

bool UpdateNotificationService::isInitialized() const { return d->initialized; }

QCoro::Task<NotifyOutcome> UpdateNotificationService::notifyAppUpdateAvailable(QString id, QString name, QString version) {
    return notifyApp(d, std::move(id), std::move(name), std::move(version));
}

QCoro::Task<NotifyOutcome> UpdateNotificationService::handleSelfUpdateAvailable(AppRelease release) {
    return handleSelfUpdate(d, std::move(release));
}

void UpdateNotificationService::setSelfUpdatePrompt(std::function<void()> prompt) {
    d->selfUpdatePrompt = std::move(prompt);
}

void UpdateNotificationService::clearSelfUpdatePrompt() { d->selfUpdatePrompt = nullptr; }

bool UpdateNotificationService::hasSelfUpdatePrompt() const { return bool(d->selfUpdatePrompt); }

}  // namespace quendra
