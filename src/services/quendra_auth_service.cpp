#include "services/quendra_auth_service.h"

#include "core/errors.h"
#include "models/json.h"
#include "platform/credential_store.h"
#include "platform/preferences.h"
#include "services/quendra_graphql.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <utility>

namespace quendra {

namespace {

const QString loginDocument = QStringLiteral(
    "mutation Login($email: String!, $password: String!) {\n"
    "  login(email: $email, password: $password) {\n"
    "    accessToken\n"
    "    refreshToken\n"
    "    user { email }\n"
    "  }\n"
    "}\n");

const QString registerDocument = QStringLiteral(
    "mutation Register($email: String!, $password: String!) {\n"
    "  register(email: $email, password: $password) {\n"
    "    success\n"
    "    needsVerification\n"
    "    message\n"
    "  }\n"
    "}\n");

const QString verifyDocument = QStringLiteral(
    "mutation Verify($code: String!) {\n"
    "  verifyAccount(code: $code) {\n"
    "    accessToken\n"
    "    refreshToken\n"
    "    user { email }\n"
    "  }\n"
    "}\n");

Json credentialsVariables(const QString &email, const QString &password) {
    Json variables = Json::object();
    variables["email"] = json::utf8(email.trimmed());
    variables["password"] = json::utf8(password);
    return variables;
}

QString requiredString(const Json &object, std::string_view key) {
    std::optional<QString> value = json::optionalString(object, key);
    if (!value)
        throw TypeError(QStringLiteral("Member \"%1\" must be a string.").arg(QLatin1String(key)));
    return *value;
}

// The session an AuthPayload describes; the e-mail address is absent when the server gave none.
struct Session {
    QString accessToken;
    QString refreshToken;
    std::optional<QString> email;
};

// Reads the member `key` of the answer's data, an AuthPayload; nullopt when it is absent or null.
std::optional<Session> readAuthPayload(const Json &data, std::string_view key) {
    const Json *payload = json::member(data, key);
    if (!payload)
        return std::nullopt;
    if (!payload->is_object())
        throw TypeError(QStringLiteral("Member \"%1\" must be an object.").arg(QLatin1String(key)));
    Session session;
    session.accessToken = requiredString(*payload, "accessToken");
    session.refreshToken = requiredString(*payload, "refreshToken");
    const Json *user = json::optionalObject(*payload, "user");
    if (!user)
        throw TypeError(QStringLiteral("Member \"user\" must be an object."));
    session.email = json::optionalString(*user, "email");
    return session;
}

// The message an account operation answers with when it fails.
QString messageFor(const std::exception &error) {
    if (const auto *known = dynamic_cast<const Error *>(&error))
        return known->text();
    return QString::fromUtf8(error.what());
}

}  // namespace

QuendraAuthService &QuendraAuthService::instance() {
    static QuendraAuthService *service =
        new QuendraAuthService(QuendraGraphql::instance(), CredentialStore::shared(), Preferences::shared());
    return *service;
}

QuendraAuthService::QuendraAuthService(QuendraGraphql &graphql, std::shared_ptr<CredentialStore> credentials,
                                       std::shared_ptr<Preferences> preferences, QObject *parent)
    : QObject(parent),
      m_graphql(graphql),
      m_credentials(std::move(credentials)),
      m_preferences(std::move(preferences)) {}

QuendraAuthService::~QuendraAuthService() = default;

QCoro::Task<> QuendraAuthService::initialize() {
    if (m_initialized)
        co_return;
    std::optional<QString> accessToken;
    const bool removalPending = m_preferences->boolValue(signOutPendingKey).value_or(false);
    try {
        if (removalPending) {
            // A sign-out could not remove the session last time: it is never restored, only
            // removed again.
            co_await removeStoredTokens();
            m_preferences->remove(signOutPendingKey);
        } else {
            // Both reads are under way at once: each may be a process of its own. The refresh
            // token is only kept safe, never held here: the store is asked for it only when a
            // copy in clear text is left to move or drop, which spares a start-up that process.
            QCoro::Task<std::optional<QString>> accessRead = m_credentials->read(accessTokenKey);
            std::optional<QCoro::Task<std::optional<QString>>> refreshRead;
            if (m_preferences->stringValue(refreshTokenKey))
                refreshRead.emplace(m_credentials->read(refreshTokenKey));
            accessToken = co_await accessRead;
            if (!accessToken)
                accessToken = co_await moveTokenFromPreferences(accessTokenKey);
            else
                dropClearTextToken(accessTokenKey);
            if (refreshRead) {
                if (!(co_await *refreshRead))
                    co_await moveTokenFromPreferences(refreshTokenKey);
                else
                    dropClearTextToken(refreshTokenKey);
            }
        }
    } catch (const CredentialStoreError &error) {
        // Without a readable store the hub starts signed out; tokens never fall back to clear text.
        accessToken.reset();
        m_startUpNotice = removalPending ? removalFailedText(error) : QStringLiteral("Your saved sign-in could not be read: ") + error.reason();
    }
    m_accessToken = std::move(accessToken);
    m_accountEmail = m_preferences->stringValue(accountEmailKey);
    m_initialized = true;
    Q_EMIT changed();
}

std::optional<QString> QuendraAuthService::takeStartUpNotice() { return std::exchange(m_startUpNotice, std::nullopt); }

QString QuendraAuthService::removalFailedText(const CredentialStoreError &error) {
    return QStringLiteral("Your saved sign-in could not be removed: ") + error.reason() +
           QStringLiteral(". It will be removed the next time Quendra Core starts.");
}

QCoro::Task<> QuendraAuthService::removeStoredTokens() {
    co_await m_credentials->remove(accessTokenKey);
    m_preferences->remove(accessTokenKey);
    co_await m_credentials->remove(refreshTokenKey);
    m_preferences->remove(refreshTokenKey);
}

// A token may be kept in clear text only until the protected store holds it.
void QuendraAuthService::dropClearTextToken(const QString &key) {
    if (m_preferences->stringValue(key))
        m_preferences->remove(key);
}

QCoro::Task<std::optional<QString>> QuendraAuthService::moveTokenFromPreferences(QString key) {
    std::optional<QString> token = m_preferences->stringValue(key);
    if (token) {
        co_await m_credentials->write(key, *token);
        m_preferences->remove(key);
    }
    co_return token;
}

void QuendraAuthService::requireReady() const {
    if (!m_initialized)
        throw StateError(QStringLiteral("QuendraAuthService is not initialized."));
    if (!m_graphql.isConfigured())
        throw StateError(QStringLiteral("Rizavuradir API is not configured on this build."));
}

QCoro::Task<std::optional<QString>> QuendraAuthService::signInWithPassword(QString email, QString password) {
    requireReady();
    try {
        const Json data = co_await m_graphql.query(loginDocument, credentialsVariables(email, password));
        const std::optional<Session> session = readAuthPayload(data, "login");
        if (!session)
            co_return QStringLiteral("Sign-in failed.");
        co_await persistSession(session->accessToken, session->email.value_or(email.trimmed()), session->refreshToken);
        co_return std::nullopt;
    } catch (const std::exception &error) {
        co_return messageFor(error);
    }
}

QCoro::Task<QString> QuendraAuthService::signUpWithPassword(QString email, QString password) {
    requireReady();
    try {
        // Only GraphQL errors count: what the answer says about the registration is not read.
        co_await m_graphql.query(registerDocument, credentialsVariables(email, password));
        co_return QStringLiteral("Check your email for a 6-digit verification code, then sign in.");
    } catch (const std::exception &error) {
        co_return messageFor(error);
    }
}

QCoro::Task<std::optional<QString>> QuendraAuthService::verifyAccount(QString code) {
    requireReady();
    try {
        Json variables = Json::object();
        variables["code"] = json::utf8(code.trimmed());
        const Json data = co_await m_graphql.query(verifyDocument, std::move(variables));
        const std::optional<Session> session = readAuthPayload(data, "verifyAccount");
        if (!session)
            co_return QStringLiteral("Verification failed.");
        const QString address = session->email ? *session->email : m_accountEmail.value_or(QString());
        co_await persistSession(session->accessToken, address, session->refreshToken);
        co_return std::nullopt;
    } catch (const std::exception &error) {
        co_return messageFor(error);
    }
}

QCoro::Task<> QuendraAuthService::persistSession(QString accessToken, QString email, QString refreshToken) {
    // Stored first and all or nothing: a store that fails part-way keeps no half of a session,
    // and the session in memory only changes once it is stored.
    co_await m_credentials->write(accessTokenKey, accessToken);
    std::exception_ptr failure;
    try {
        co_await m_credentials->write(refreshTokenKey, refreshToken);
        m_preferences->setString(accountEmailKey, email);
        m_preferences->remove(signOutPendingKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            co_await m_credentials->remove(accessTokenKey);
            co_await m_credentials->remove(refreshTokenKey);
        } catch (const CredentialStoreError &) {
            // What could not be taken back is removed at the next start instead.
            m_preferences->setBool(signOutPendingKey, true);
        }
        std::rethrow_exception(failure);
    }
    m_accessToken = accessToken;
    m_accountEmail = email;
    Q_EMIT changed();
}

QCoro::Task<> QuendraAuthService::signOut() {
    m_accessToken.reset();
    m_accountEmail.reset();
    std::optional<QString> problem;
    try {
        co_await removeStoredTokens();
    } catch (const CredentialStoreError &error) {
        // Signed out all the same: the session that stays in the store is marked so that it is
        // never restored, and removed at the next start.
        problem = removalFailedText(error);
        m_preferences->setBool(signOutPendingKey, true);
        m_preferences->remove(accessTokenKey);
        m_preferences->remove(refreshTokenKey);
    }
    m_preferences->remove(accountEmailKey);
    Q_EMIT changed();
    if (problem)
        Q_EMIT notice(*problem);
}

}  // namespace quendra
