#pragma once

#include "core/errors.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace quendra {

// The platform's protected credential store could not do what was asked. `reason` is the
// store's own account of why (locked, no keyring, access denied).
class CredentialStoreError : public Error {
public:
    CredentialStoreError(QString message, QString reason) : Error(std::move(message)), m_reason(std::move(reason)) {}
    const QString &reason() const { return m_reason; }

    enum class Operation { Read, Write, Remove };
    // The failure of an operation, in the words every store uses.
    static CredentialStoreError of(Operation operation, QString reason);

private:
    QString m_reason;
};

// Secrets kept per user, readable only by that user and encrypted at rest. Every operation
// throws CredentialStoreError when the store fails.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret stored under the name, or nullopt when there is none.
    virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
    virtual QCoro::Task<> write(QString name, QString secret) = 0;
    // Removing a name that holds nothing succeeds.
    virtual QCoro::Task<> remove(QString name) = 0;

    // The store of the whole program, created on first use. On Linux a read the Secret Service
    // answers for certain is read over the session bus (see SecretServiceReadingStore); the rest
    // reaches the store through a separate program beside the executable when it is there (see
    // KeyringHelperCredentialStore), else from this process.
    static std::shared_ptr<CredentialStore> shared();
};

// The store QtKeychain reaches: the Credential Manager on Windows, the Secret Service
// elsewhere. Its plain-text fallback stays off: without a real store, operations fail.
class KeychainCredentialStore final : public CredentialStore {
public:
    // Entries are filed under `service`, the program's name unless a test picks its own.
    explicit KeychainCredentialStore(QString service = QStringLiteral("Quendra Core"));

    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<> write(QString name, QString secret) override;
    QCoro::Task<> remove(QString name) override;

private:
    QString m_service;
};

// Secrets longer than one entry of another store holds, kept in several of its entries: the
// Windows Credential Manager keeps at most 2560 bytes a credential, and access tokens of a few
// KiB are common. A secret that fits is one entry, exactly as the other store keeps it (so what
// that store kept before is read as it was); a longer one is cut into parts, each an entry
// "<name>#<id>.<n>", and the entry <name> lists them. Every write is read back: a secret the
// store did not keep whole fails the write and leaves nothing behind.
class PartitionedCredentialStore final : public CredentialStore {
public:
    // What the hub keeps in one Credential Manager entry. QtKeychain keeps up to 512 bytes as the
    // credential's own data; a longer secret it encrypts and spreads over the credential's
    // attributes, which Wine's Credential Manager does not keep (it gives back other text).
    static constexpr qsizetype credentialManagerEntryBytes = 500;

    // `entryBytes`: the most UTF-8 bytes one entry of `parts` holds; `maxSecretBytes`: the
    // longest secret kept, beyond which a write fails.
    PartitionedCredentialStore(std::shared_ptr<CredentialStore> parts, qsizetype entryBytes,
                               qsizetype maxSecretBytes = 64 * 1024);

    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<> write(QString name, QString secret) override;
    QCoro::Task<> remove(QString name) override;

private:
    std::shared_ptr<CredentialStore> m_parts;
    qsizetype m_entryBytes;
    qsizetype m_maxSecretBytes;
};

}  // namespace quendra
