#include "start_up.h"

#include "rizavur_adir_app.h"
#include "services/app_version_service.h"
#include "services/desktop_window.h"
#include "services/quendra_auth_service.h"
#include "services/update_notification_service.h"
#include "theme/material_icons.h"
#include "theme/quendra_theme.h"

#include <QFontMetricsF>

namespace quendra {

namespace {

// The fonts every first screen draws with: the first use of a font reads the whole font
// configuration and opens the font files, tens of milliseconds that would otherwise come after
// the stored session is read. Done while that read waits on the secret store.
void prepareFonts() {
    for (const QFont &font : {QuendraTheme::headline(), QuendraTheme::title(), QuendraTheme::body(),
                              QuendraTheme::label(), QuendraTheme::smallBody(), icons::font(20)})
        QFontMetricsF(font).horizontalAdvance(QStringLiteral("Quendra"));
}

}  // namespace

QCoro::Task<> startUp() {
    // The stored session is read from the start, while the steps before it run: the secret store
    // answers over the session bus, and a read it cannot answer for certain there runs the
    // keyring program (quendra-core-keyring), which would otherwise hold the first screen back by
    // its whole run.
    QCoro::Task<> session = QuendraAuthService::instance().initialize();
    co_await AppVersionService::instance().load();
    co_await initDesktopWindow();
    co_await UpdateNotificationService::instance().initialize();
    prepareFonts();
    co_await session;
    DesktopWindow::instance().setContent(new RizavurAdirApp);
}

}  // namespace quendra
