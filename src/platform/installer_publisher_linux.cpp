#include "platform/installer_publisher.h"

#include "core/build_config.h"

namespace quendra::platform {

QString pinnedInstallerPublisher() { return QString::fromUtf8(build::installerPublisher); }

// Authenticode is Windows's; the configure step says a pinned publisher goes unchecked here.
void requireInstallerPublisher(const QString &, const QString &) {}

}  // namespace quendra::platform
