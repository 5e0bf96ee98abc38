#include "platform/desktop_notifier.h"

#include "core/errors.h"
#include "platform/app_identity.h"
#include "platform/notification_clicks.h"
#include "platform/windows_toasts_windows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMetaObject>
#include <QObject>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>

#include <windows.h>
#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shobjidl.h>
#include <shlobj.h>

#include <chrono>
#include <deque>
#include <memory>

namespace quendra {

namespace {

// The identity Windows groups the hub's windows and notifications under; the Start-menu
// shortcut carries the same one so notifications are attributed to it.
const std::wstring kAppUserModelId = QString::fromLatin1(identity::appUserModelId).toStdWString();

template <typename T>
struct ComRelease {
    void operator()(T *p) const {
        if (p)
            p->Release();
    }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

QString startMenuShortcutPath(const QString &appName) {
    const QString programs = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    return QDir(programs).filePath(appName + QStringLiteral(".lnk"));
}

bool createStartMenuShortcut(const QString &path) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool mustUninitialize = SUCCEEDED(init);
    bool created = false;
    IShellLinkW *rawLink = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&rawLink)))) {
        ComPtr<IShellLinkW> link(rawLink);
        const std::wstring target = QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdWString();
        const std::wstring folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toStdWString();
        link->SetPath(target.c_str());
        link->SetWorkingDirectory(folder.c_str());
        IPropertyStore *rawStore = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_PPV_ARGS(&rawStore)))) {
            ComPtr<IPropertyStore> store(rawStore);
            PROPVARIANT id;
            if (SUCCEEDED(InitPropVariantFromString(kAppUserModelId.c_str(), &id))) {
                store->SetValue(PKEY_AppUserModel_ID, id);
                store->Commit();
                PropVariantClear(&id);
            }
        }
        IPersistFile *rawFile = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_PPV_ARGS(&rawFile)))) {
            ComPtr<IPersistFile> file(rawFile);
            QDir().mkpath(QFileInfo(path).path());
            created = SUCCEEDED(file->Save(QDir::toNativeSeparators(path).toStdWString().c_str(), TRUE));
        }
    }
    if (mustUninitialize)
        CoUninitialize();
    return created;
}

// Notifications as Windows toasts under the hub's AppUserModelID, or, where Windows has no toast
// API (as under Wine), as balloons of a tray icon. Either way a click runs the handler of the
// notification that was clicked.
class WindowsNotifier final : public DesktopNotifier {
public:
    QCoro::Task<bool> setUp(QString appName, ShortcutPolicy policy) override {
        m_appName = appName;
        // The hub's main() has done so already; a process that shows notifications without it has not.
        platform::identifyProcess();
        bool shortcutReady = true;
        if (policy != ShortcutPolicy::ignore) {
            const QString shortcut = startMenuShortcutPath(appName);
            shortcutReady = QFileInfo::exists(shortcut) ||
                            (policy == ShortcutPolicy::requireCreate && createStartMenuShortcut(shortcut));
        }
        if (!shortcutReady)
            co_return m_accepted = false;
        if (!m_toasts && !m_tray) {
            // Windows reports toast clicks on a thread of its own; the handler runs on the event loop.
            std::weak_ptr<NotificationClicks> clicks = m_clicks;
            m_toasts = WindowsToasts::create(QString::fromLatin1(identity::appUserModelId), [clicks](const QString &identifier) {
                if (QCoreApplication *app = QCoreApplication::instance()) {
                    QMetaObject::invokeMethod(app, [clicks, identifier] {
                        if (const auto alive = clicks.lock())
                            alive->click(identifier);
                    }, Qt::QueuedConnection);
                }
            });
            if (!m_toasts && QSystemTrayIcon::isSystemTrayAvailable())
                m_tray = makeTrayIcon(appName);
        }
        m_accepted = m_toasts || m_tray;
        co_return m_accepted;
    }

    QCoro::Task<> show(DesktopNotification notification, std::function<void()> onClick) override {
        if (!m_accepted)
            throw StateError(QStringLiteral("Desktop notifications are not available."));
        const QString body = notification.subtitle.isEmpty() ? notification.body
                                                             : notification.subtitle + u'\n' + notification.body;
        if (m_toasts) {
            m_clicks->add(notification.identifier, std::move(onClick));
            if (!m_toasts->show(notification.identifier, notification.title, body, notification.silent)) {
                m_clicks->forget(notification.identifier);
                throw Error(QStringLiteral("Windows did not take the notification."));
            }
            co_return;
        }
        // A new balloon would replace the one on show, and Windows says of a click only that it
        // was on the balloon on show: balloons are shown one at a time, each until it is clicked
        // or has had its time, so a click reaches the handler of the notification it was on.
        m_clicks->add(notification.identifier, std::move(onClick));
        m_waitingBalloons.push_back(Balloon{notification.identifier, notification.title, body});
        if (m_balloonOnShow.isEmpty())
            showNextBalloon();
        co_return;
    }

private:
    struct Balloon {
        QString identifier;
        QString title;
        QString body;
    };

    // How long a balloon stays before the next one may take its place.
    static constexpr std::chrono::milliseconds kBalloonTime = std::chrono::seconds(10);

    void showNextBalloon() {
        m_balloonOnShow.clear();
        if (m_waitingBalloons.empty())
            return;
        const Balloon next = std::move(m_waitingBalloons.front());
        m_waitingBalloons.pop_front();
        m_balloonOnShow = next.identifier;
        m_tray->showMessage(next.title, next.body, QSystemTrayIcon::Information, int(kBalloonTime.count()));
        m_balloonTimer->start(kBalloonTime);
    }

    void balloonGone() {
        m_balloonTimer->stop();
        m_clicks->forget(m_balloonOnShow);
        showNextBalloon();
    }

    std::unique_ptr<QSystemTrayIcon> makeTrayIcon(const QString &appName) {
        // Windows shows no tray icon, and so no balloon, without an icon.
        QIcon icon = QGuiApplication::windowIcon();
        if (icon.isNull())
            icon = QIcon(QStringLiteral(":/assets/branding/quendra_core_logo.png"));
        auto tray = std::make_unique<QSystemTrayIcon>(icon);
        tray->setToolTip(appName);
        QObject::connect(tray.get(), &QSystemTrayIcon::messageClicked, tray.get(), [this] {
            const QString clicked = m_balloonOnShow;
            m_clicks->click(clicked);
            // A clicked balloon closes; the handler may have shown another meanwhile.
            if (!clicked.isEmpty() && m_balloonOnShow == clicked)
                balloonGone();
        });
        m_balloonTimer = std::make_unique<QTimer>();
        m_balloonTimer->setSingleShot(true);
        QObject::connect(m_balloonTimer.get(), &QTimer::timeout, tray.get(), [this] { balloonGone(); });
        tray->show();
        // The icon leaves the tray with the application; the notifier itself stays to the end.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, tray.get(),
                         &QSystemTrayIcon::hide);
        return tray;
    }

    QString m_appName;
    bool m_accepted = false;
    const std::shared_ptr<NotificationClicks> m_clicks = std::make_shared<NotificationClicks>();
    std::unique_ptr<WindowsToasts> m_toasts;
    std::unique_ptr<QTimer> m_balloonTimer;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::deque<Balloon> m_waitingBalloons;
    QString m_balloonOnShow;
};

}  // namespace

std::shared_ptr<DesktopNotifier> systemDesktopNotifier() {
    // Kept until the process ends: its Qt objects must not outlive the application (see setUp).
    static const auto *notifier = new std::shared_ptr<DesktopNotifier>(std::make_shared<WindowsNotifier>());
    return *notifier;
}

}  // namespace quendra
