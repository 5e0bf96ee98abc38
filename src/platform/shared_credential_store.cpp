#include "platform/credential_store.h"

#ifndef Q_OS_WIN
#include "platform/keyring_helper_store_linux.h"
#include "platform/secret_service_reading_store_linux.h"

#include <QFileInfo>
#endif

namespace quendra {

namespace {

std::shared_ptr<CredentialStore> makeSharedStore() {
#ifdef Q_OS_WIN
    // Windows' Credential Manager costs the process nothing to reach.
    return std::make_shared<PartitionedCredentialStore>(std::make_shared<KeychainCredentialStore>(),
                                                        PartitionedCredentialStore::credentialManagerEntryBytes);
#else
    // Without its keyring program beside it (a hub binary run on its own) the hub reaches the
    // store itself. Either way a read the Secret Service answers for certain is read over the
    // session bus, without either.
    std::shared_ptr<CredentialStore> store;
    if (const QString program = KeyringHelperCredentialStore::besideExecutable(); QFileInfo(program).isFile() && QFileInfo(program).isExecutable())
        store = std::make_shared<KeyringHelperCredentialStore>(program);
    else
        store = std::make_shared<KeychainCredentialStore>();
    return std::make_shared<SecretServiceReadingStore>(std::move(store));
#endif
}

}  // namespace

std::shared_ptr<CredentialStore> CredentialStore::shared() {
    // Kept until the process ends, like every program-wide instance that holds Qt objects.
    static const auto *store = new std::shared_ptr<CredentialStore>(makeSharedStore());
    return *store;
}

}  // namespace quendra
