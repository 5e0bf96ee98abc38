#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace quendra {

class CredentialStore;
class CredentialStoreError;
class Preferences;
class QuendraGraphql;

// The account session of the hub: who is signed in and the access token the account API
// handed out. Observers connect to changed(), emitted after initialize() (its first run), after
// every stored session and after signOut(); never after a failed operation.
class QuendraAuthService : public QObject {
    Q_OBJECT
public:
    // Names of the session in the stores.
    static inline const QString accessTokenKey = QStringLiteral("qd_hub_access_token");
    static inline const QString refreshTokenKey = QStringLiteral("qd_hub_refresh_token");
    static inline const QString accountEmailKey = QStringLiteral("qd_hub_account_email");
    // Set while a session that could not be removed from the credential store waits to be
    // removed at the next start; such a session is never restored.
    static inline const QString signOutPendingKey = QStringLiteral("qd_hub_sign_out_pending");

    // The service of the program, over the real account API and stores.
    static QuendraAuthService &instance();

    QuendraAuthService(QuendraGraphql &graphql, std::shared_ptr<CredentialStore> credentials,
                       std::shared_ptr<Preferences> preferences, QObject *parent = nullptr);
    ~QuendraAuthService() override;

    // Restores a stored session, moving tokens left in the preferences into the credential
    // store. Only the first call does anything.
    QCoro::Task<> initialize();

    bool isInitialized() const { return m_initialized; }
    bool isSignedIn() const { return m_accessToken && !m_accessToken->isEmpty(); }
    const std::optional<QString> &accountEmail() const { return m_accountEmail; }

    // The account operations answer with the message to show instead of throwing; nullopt
    // means success. They throw StateError only when used before initialize() or on a build
    // without the account API.
    QCoro::Task<std::optional<QString>> signInWithPassword(QString email, QString password);
    // Yields the text to show in every case; a registration creates no session.
    QCoro::Task<QString> signUpWithPassword(QString email, QString password);
    QCoro::Task<std::optional<QString>> verifyAccount(QString code);

    // Forgets the session and removes every stored part of it. Nothing is sent to the server.
    // When the credential store cannot remove it, the user is signed out all the same, notice()
    // says so and the removal is tried again at the next start.
    QCoro::Task<> signOut();

    // What initialize() could not do with the stored session (a store that cannot be read), for
    // the window's message bar once there is one; nullopt when all went well. Taken once.
    std::optional<QString> takeStartUpNotice();

Q_SIGNALS:
    void changed();
    // A text for the window's message bar about the stored session.
    void notice(const QString &text);

private:
    static QString removalFailedText(const CredentialStoreError &error);
    QCoro::Task<> removeStoredTokens();
    void requireReady() const;
    void dropClearTextToken(const QString &key);
    QCoro::Task<std::optional<QString>> moveTokenFromPreferences(QString key);
    QCoro::Task<> persistSession(QString accessToken, QString email, QString refreshToken);

    QuendraGraphql &m_graphql;
    std::shared_ptr<CredentialStore> m_credentials;
    std::shared_ptr<Preferences> m_preferences;
    bool m_initialized = false;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_accountEmail;
    std::optional<QString> m_startUpNotice;
};

}  // namespace quendra
