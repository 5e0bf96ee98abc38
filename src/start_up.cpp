#include "start_up.h"

#include "rizavur_adir_app.h"
#include "services/app_version_service.h"
#include "services/desktop_window.h"
#include "services/quendra_auth_service.h"
#include "services/update_notification_service.h"

namespace quendra {

QCoro::Task<> startUp() {
    co_await AppVersionService::instance().load();
    co_await initDesktopWindow();
    co_await UpdateNotificationService::instance().initialize();
    co_await QuendraAuthService::instance().initialize();
    DesktopWindow::instance().setContent(new RizavurAdirApp);
}

}  // namespace quendra
