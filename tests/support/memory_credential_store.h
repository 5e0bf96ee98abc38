#pragma once

#include "platform/credential_store.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace quendra::test {

// A credential store in memory, for tests that are not about the real store. Names listed in
// failingReads, failingWrites and failingRemoves make that operation fail as a locked store
// would.
class MemoryCredentialStore final : public CredentialStore {
public:
    QMap<QString, QString> entries;
    QSet<QString> failingReads;
    QSet<QString> failingWrites;
    QSet<QString> failingRemoves;
    // Every name read, in order.
    QStringList reads;

    QCoro::Task<std::optional<QString>> read(QString name) override {
        reads.append(name);
        if (failingReads.contains(name))
            throw CredentialStoreError(QStringLiteral("The secure credential store could not read a saved secret: locked"),
                                       QStringLiteral("locked"));
        if (entries.contains(name))
            co_return entries.value(name);
        co_return std::nullopt;
    }

    QCoro::Task<> write(QString name, QString secret) override {
        if (failingWrites.contains(name))
            throw CredentialStoreError(QStringLiteral("The secure credential store could not save a secret: locked"),
                                       QStringLiteral("locked"));
        entries.insert(name, secret);
        co_return;
    }

    QCoro::Task<> remove(QString name) override {
        if (failingRemoves.contains(name))
            throw CredentialStoreError(QStringLiteral("The secure credential store could not remove a saved secret: locked"),
                                       QStringLiteral("locked"));
        entries.remove(name);
        co_return;
    }
};

}  // namespace quendra::test
