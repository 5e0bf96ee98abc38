/*
 * Adds the owner's run permission to those the file already has, and changes the file only when
 * part of it is missing.
 */
#include "platform/executable_file.h"

#include <QFile>

namespace quendra::platform {

void makeExecutable(const QString &path) {
    QFile file(path);
    const QFile::Permissions current = file.permissions();
    const QFile::Permissions run = QFile::ExeOwner | QFile::ExeUser;
    if ((current & run) != run)
        file.setPermissions(current | run);
}

}  // namespace quendra::platform
