#pragma once

#include "platform/credential_store.h"

#include <QProcessEnvironment>

namespace quendra {

// What the Secret Service holds for one of QtKeychain's entries, asked over the session bus from
// this process.
struct SecretServiceAnswer {
    enum class Kind {
        Found,
        Absent,
        // The bus alone cannot say what QtKeychain would answer: no Secret Service answered, the
        // entry is locked (unlocking it may need the user), or it holds something QtKeychain reads
        // in another way. `why` says which.
        Undecided,
    };
    Kind kind = Kind::Undecided;
    QString secret;
    QString why;
};

inline constexpr char secretServiceBusName[] = "org.freedesktop.secrets";

// Looks up the entry `name` of `service` the way QtKeychain's Secret Service back end does
// (libsecret's password lookup with QtKeychain's attributes "user" and "server"): a search over
// every collection, the first unlocked item, its secret over a session of the "plain" algorithm
// (the bus is the user's own, and any of the user's programs may read the collection anyway).
// Every answer's types are checked before they are read. No call waits longer than
// `timeoutMs`.
QCoro::Task<SecretServiceAnswer> lookUpInSecretService(QString service, QString name,
                                                       QString busName = QLatin1String(secretServiceBusName),
                                                       int timeoutMs = 5000);

// Whether QtKeychain keeps its entries in the Secret Service in this environment. It does
// everywhere but in a KDE session, where it prefers KWallet's own interface.
bool keychainUsesSecretService(const QProcessEnvironment &environment);

// Reads a secret straight from the Secret Service over the session bus, which the hub is
// connected to anyway, whenever that answer is certain: a read at start-up then costs a few bus
// calls instead of starting the keyring program. Everything else (an undecided read, every
// write and removal) goes to `store`, which reaches the secret store through QtKeychain.
class SecretServiceReadingStore final : public CredentialStore {
public:
    explicit SecretServiceReadingStore(std::shared_ptr<CredentialStore> store,
                                       QString service = QStringLiteral("Quendra Core"),
                                       QString busName = QLatin1String(secretServiceBusName),
                                       bool keychainUsesSecretService =
                                           quendra::keychainUsesSecretService(QProcessEnvironment::systemEnvironment()));

    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<> write(QString name, QString secret) override;
    QCoro::Task<> remove(QString name) override;

private:
    std::shared_ptr<CredentialStore> m_store;
    QString m_service;
    QString m_busName;
    bool m_keychainUsesSecretService;
};

}  // namespace quendra
