#pragma once

#include "platform/credential_store.h"

namespace quendra {

// The secret store reached through quendra-core-keyring, a program that runs each operation in a
// process of its own (see keyring_helper_protocol.h). QtKeychain's Secret Service client brings
// libsecret, GIO, GObject and libgcrypt with it, which stay resident once loaded; in the child
// they go when the operation is done, and a crash or hang in them cannot take the hub down.
//
// A child that cannot start, is ended by a signal or answers outside the protocol fails the
// operation with a reason that says so. There is no time limit: the store may be waiting for
// the user to unlock it. The child is killed when this process ends first.
class KeyringHelperCredentialStore final : public CredentialStore {
public:
    explicit KeyringHelperCredentialStore(QString program, QString service = QStringLiteral("Quendra Core"));

    // Where the program is installed: beside this process's executable, never looked up on PATH.
    static QString besideExecutable();

    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<> write(QString name, QString secret) override;
    QCoro::Task<> remove(QString name) override;

private:
    // The child's answer on standard output, or nullopt for "no entry".
    QCoro::Task<std::optional<QByteArray>> run(CredentialStoreError::Operation operation, QString name,
                                               std::optional<QByteArray> input);

    QString m_program;
    QString m_service;
};

}  // namespace quendra
