#pragma once

#include "support/demo_world.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class QScreen;
class QWidget;

namespace quendra {
class AuthGate;
class DesktopWindow;
class HomeScreen;
class QuendraAuthService;
class QuendraGraphql;
class RizavurAdirApp;
class SignInScreen;
class UpdateNotificationService;
}  // namespace quendra

namespace quendra::test {

class MemoryCredentialStore;
class RecordingMachine;

// The whole hub in this process, put together as start-up puts it together, in the demo world:
// the window brought up by the desktop window's show sequence, holding the root view over the
// auth gate with the sign-in and home screens; the auth service talks to the vendor site
// stand-in, and the home screen's controller detects and installs in the emulated machine.
// Only the account tokens stay in memory, notifications are not shown, and starting the updated
// hub or ending the program is only recorded.
class DemoHub {
public:
    struct Options {
        QScreen *screen = nullptr;  // where the window comes up; none: the primary screen
        // An account registered and verified through the stand-in's account API before the
        // window comes up; nobody is signed in then.
        QString email;
        QString password;
    };

    DemoHub();
    explicit DemoHub(Options options);
    ~DemoHub();

    DemoHub(const DemoHub &) = delete;
    DemoHub &operator=(const DemoHub &) = delete;

    DemoWorld &world() { return *m_world; }
    QuendraAuthService &auth() { return *m_auth; }
    DesktopWindow &desktop() { return *m_desktop; }
    QWidget *window() const;
    RizavurAdirApp *app() const { return m_app; }
    // The screen the gate shows; null while the other one shows.
    SignInScreen *signInScreen() const;
    HomeScreen *homeScreen() const;
    // Product pages the home screen asked to open.
    const QList<QUrl> &openedUrls() const { return m_opened; }

private:
    void createAccount(const QString &email, const QString &password);

    QTemporaryDir m_dir;
    std::unique_ptr<DemoWorld> m_world;
    std::unique_ptr<QuendraGraphql> m_graphql;
    std::shared_ptr<MemoryCredentialStore> m_credentials;
    std::unique_ptr<QuendraAuthService> m_auth;
    std::unique_ptr<UpdateNotificationService> m_notifications;
    std::shared_ptr<RecordingMachine> m_machine;
    std::unique_ptr<DesktopWindow> m_desktop;
    RizavurAdirApp *m_app = nullptr;
    AuthGate *m_gate = nullptr;
    QList<QUrl> m_opened;
};

}  // namespace quendra::test
