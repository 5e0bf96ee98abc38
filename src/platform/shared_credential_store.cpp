#include "platform/credential_store.h"

#ifndef Q_OS_WIN
#include "platform/keyring_helper_store_linux.h"

#include <QFileInfo>
#endif

namespace quendra {

namespace {

std::shared_ptr<CredentialStore> makeSharedStore() {
#ifndef Q_OS_WIN
    // Without its keyring program beside it (a hub binary run on its own) the hub reaches the
    // store itself. Windows' Credential Manager costs the process nothing to reach.
    if (const QString program = KeyringHelperCredentialStore::besideExecutable(); QFileInfo(program).isFile() && QFileInfo(program).isExecutable())
        return std::make_shared<KeyringHelperCredentialStore>(program);
#endif
#ifdef Q_OS_WIN
    return std::make_shared<PartitionedCredentialStore>(std::make_shared<KeychainCredentialStore>(),
                                                        PartitionedCredentialStore::credentialManagerEntryBytes);
#else
    return std::make_shared<KeychainCredentialStore>();
#endif
}

}  // namespace

std::shared_ptr<CredentialStore> CredentialStore::shared() {
    // Kept until the process ends, like every program-wide instance that holds Qt objects.
    static const auto *store = new std::shared_ptr<CredentialStore>(makeSharedStore());
    return *store;
}

}  // namespace quendra
