#include "platform/desktop_notifier.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QObject>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include <windows.h>
#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shobjidl.h>
#include <shlobj.h>

#include <memory>

namespace quendra {

namespace {

// The identity Windows groups the hub's windows and notifications under; the Start-menu
// shortcut carries the same one so notifications are attributed to it.
constexpr wchar_t kAppUserModelId[] = L"QuendraLabs.QuendraCore";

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
            if (SUCCEEDED(InitPropVariantFromString(kAppUserModelId, &id))) {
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

// Notifications as Windows balloons of a tray icon, which Windows 10 and later show as toasts
// in the notification centre. A click reaches the handler of the newest notification, the only
// one Windows reports clicks for.
class TrayNotifier final : public DesktopNotifier {
public:
    QCoro::Task<bool> setUp(QString appName, ShortcutPolicy policy) override {
        m_appName = appName;
        SetCurrentProcessExplicitAppUserModelID(kAppUserModelId);
        bool shortcutReady = true;
        if (policy != ShortcutPolicy::ignore) {
            const QString shortcut = startMenuShortcutPath(appName);
            shortcutReady = QFileInfo::exists(shortcut) ||
                            (policy == ShortcutPolicy::requireCreate && createStartMenuShortcut(shortcut));
        }
        m_accepted = shortcutReady && QSystemTrayIcon::isSystemTrayAvailable();
        if (m_accepted && !m_tray) {
            m_tray = std::make_unique<QSystemTrayIcon>(QGuiApplication::windowIcon());
            m_tray->setToolTip(appName);
            QObject::connect(m_tray.get(), &QSystemTrayIcon::messageClicked, [this] {
                if (m_lastClick)
                    m_lastClick();
            });
            m_tray->show();
        }
        co_return m_accepted;
    }

    QCoro::Task<> show(DesktopNotification notification, std::function<void()> onClick) override {
        if (!m_accepted)
            throw StateError(QStringLiteral("Desktop notifications are not available."));
        const QString body = notification.subtitle.isEmpty() ? notification.body
                                                             : notification.subtitle + u'\n' + notification.body;
        m_lastClick = std::move(onClick);
        m_tray->showMessage(notification.title, body, QSystemTrayIcon::Information);
        co_return;
    }

private:
    QString m_appName;
    bool m_accepted = false;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::function<void()> m_lastClick;
};

}  // namespace

std::shared_ptr<DesktopNotifier> systemDesktopNotifier() {
    static const std::shared_ptr<DesktopNotifier> notifier = std::make_shared<TrayNotifier>();
    return notifier;
}

}  // namespace quendra
