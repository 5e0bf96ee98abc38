#include "platform/desktop_notifier.h"
#include "support/await_task.h"
#include "windows_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include <windows.h>
#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shellapi.h>
#include <shobjidl.h>

using namespace quendra;
using quendra::test::awaitTask;

namespace {

const QString kAppName = QStringLiteral("Quendra Core notifier test");

QString shortcutPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)).filePath(kAppName + QStringLiteral(".lnk"));
}

// The AppUserModelID a shortcut carries; empty when it carries none or cannot be read.
QString shortcutAppUserModelId(const QString &path) {
    QString id;
    IShellLinkW *link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))))
        return id;
    IPersistFile *file = nullptr;
    IPropertyStore *store = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_PPV_ARGS(&file))) &&
        SUCCEEDED(file->Load(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), STGM_READ)) &&
        SUCCEEDED(link->QueryInterface(IID_PPV_ARGS(&store)))) {
        PROPVARIANT value;
        PropVariantInit(&value);
        if (SUCCEEDED(store->GetValue(PKEY_AppUserModel_ID, &value)) && value.vt == VT_LPWSTR)
            id = QString::fromWCharArray(value.pwszVal);
        PropVariantClear(&value);
    }
    if (store)
        store->Release();
    if (file)
        file->Release();
    link->Release();
    return id;
}

// What the shell sends the tray icon's window when the user clicks its balloon.
bool clickBalloon() {
    HWND window = FindWindowW(nullptr, L"QTrayIconMessageWindow");
    DWORD process = 0;
    if (!window || !GetWindowThreadProcessId(window, &process) || process != GetCurrentProcessId())
        return false;
    constexpr UINT trayMessage = WM_APP + 101;  // the callback message Qt gives its tray icons
    SendMessageW(window, trayMessage, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, 0));
    return true;
}

DesktopNotification notification(const QString &identifier) {
    DesktopNotification n;
    n.identifier = identifier;
    n.title = QStringLiteral("Brevanta update available");
    n.body = QStringLiteral("Version 2.1.0 is ready to install in Quendra Core.");
    return n;
}

}  // namespace

// The Windows notifier on Windows (under Wine, which has no toast API, through its tray balloon
// fallback): set-up with the Start-menu shortcut and each click reaching the handler of the
// notification clicked.
class WindowsNotifierTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanupTestCase() { QFile::remove(shortcutPath()); }
    void setUpCreatesTheShortcutWithTheAppUserModelId();
    void clicksReachTheHandlerOfTheNotificationClicked();
};

void WindowsNotifierTest::setUpCreatesTheShortcutWithTheAppUserModelId() {
    QFile::remove(shortcutPath());
    const auto notifier = systemDesktopNotifier();
    QVERIFY(awaitTask(notifier->setUp(kAppName, ShortcutPolicy::requireCreate)));
    QVERIFY2(QFile::exists(shortcutPath()), qPrintable(shortcutPath()));
    if (test::underWine())
        QEXPECT_FAIL("", "Wine's shell links keep no property store in the .lnk file", Continue);
    QCOMPARE(shortcutAppUserModelId(shortcutPath()), QStringLiteral("QuendraLabs.QuendraCore"));
    wchar_t *processId = nullptr;
    const HRESULT read = GetCurrentProcessExplicitAppUserModelID(&processId);
    // Wine takes the process's AppUserModelID but cannot give it back (E_NOTIMPL).
    if (!test::underWine() || SUCCEEDED(read)) {
        QVERIFY(SUCCEEDED(read));
        QCOMPARE(QString::fromWCharArray(processId), QStringLiteral("QuendraLabs.QuendraCore"));
        CoTaskMemFree(processId);
    }
}

void WindowsNotifierTest::clicksReachTheHandlerOfTheNotificationClicked() {
    const auto notifier = systemDesktopNotifier();
    QVERIFY(awaitTask(notifier->setUp(kAppName, ShortcutPolicy::requireCreate)));
    QStringList clicked;
    awaitTask(notifier->show(notification(QStringLiteral("first")), [&] { clicked << QStringLiteral("first"); }));
    awaitTask(notifier->show(notification(QStringLiteral("second")), [&] { clicked << QStringLiteral("second"); }));
    // Wine has no toast API, so the balloons stand in; Windows 10 and later show toasts, whose
    // clicks only the notification centre can give.
    if (!test::underWine() && !FindWindowW(nullptr, L"QTrayIconMessageWindow"))
        QSKIP("Toasts are shown here: their clicks come from the notification centre only");
    // The first is on show, the second waits for it: a click on the first runs its own handler.
    QVERIFY2(clickBalloon(), "the tray icon has no window of this program");
    QCOMPARE(clicked, QStringList{QStringLiteral("first")});
    QVERIFY(clickBalloon());
    QCOMPARE(clicked, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

    // A notification without a handler: a click on it runs nobody else's.
    awaitTask(notifier->show(notification(QStringLiteral("third")), {}));
    awaitTask(notifier->show(notification(QStringLiteral("fourth")), [&] { clicked << QStringLiteral("fourth"); }));
    QVERIFY(clickBalloon());
    QCOMPARE(clicked, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    QVERIFY(clickBalloon());
    QCOMPARE(clicked, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("fourth")}));
    // A clicked balloon is gone: nothing is on show to click.
    QVERIFY(clickBalloon());
    QCOMPARE(clicked, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("fourth")}));
}

QTEST_MAIN(WindowsNotifierTest)
#include "tst_windows_notifier.moc"
