#include "start_up.h"

#include "rizavur_adir_app.h"
#include "services/app_version_service.h"
#include "services/desktop_window.h"
#include "services/quendra_auth_service.h"
#include "services/update_notification_service.h"

namespace quendra {

QCoro::Task<> startUp() {
    // The stored session is read from the start, while the steps before it run: on Linux each
    // read is a process of its own (quendra-core-keyring), which would otherwise hold the first
    // screen back by its whole run.
    QCoro::Task<> session = QuendraAuthService::instance().initialize();
    co_await AppVersionService::instance().load();
    co_await initDesktopWindow();
    co_await UpdateNotificationService::instance().initialize();
    co_await session;
    DesktopWindow::instance().setContent(new RizavurAdirApp);
}

}  // namespace quendra
