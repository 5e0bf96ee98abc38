#include "services/app_version_service.h"

#include <QCoreApplication>

namespace quendra::platform {

// Outside Windows the build hands the product version to Qt at start-up.
QString productVersion() { return QCoreApplication::applicationVersion(); }

}  // namespace quendra::platform
