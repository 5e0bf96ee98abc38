#pragma once

#include "platform/credential_store.h"

#include <QMap>
#include <QSet>
#include <QString>

namespace quendra::test {

// A credential store in memory, for tests that are not about the real store. Names listed in
// failingWrites make write() fail as a broken store would.
class MemoryCredentialStore final : public CredentialStore {
public:
    QMap<QString, QString> entries;
    QSet<QString> failingWrites;

    QCoro::Task<std::optional<QString>> read(QString name) override {
        if (entries.contains(name))
            co_return entries.value(name);
        co_return std::nullopt;
    }

    QCoro::Task<> write(QString name, QString secret) override {
        if (failingWrites.contains(name))
            throw CredentialStoreError(QStringLiteral("The secure credential store could not save a secret: locked"));
        entries.insert(name, secret);
        co_return;
    }

    QCoro::Task<> remove(QString name) override {
        entries.remove(name);
        co_return;
    }
};

}  // namespace quendra::test
