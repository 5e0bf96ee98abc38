#pragma once

#include "models/app_release.h"
#include "screens/home/deferred_rebuild.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;

namespace quendra {

class AppList;
class CircularSpinner;
class ErrorState;
class HomeHeader;
class NoticeBox;
class QuendraAuthService;
class RizavurAdirController;
class SelfUpdateBanner;
class UpdateNotificationService;

// The screen of a signed-in user: a header band with refresh and sign-out, the list of the
// catalog's apps as cards, the catalog notice and the hub's self-update banner, and the
// self-update dialog offered once per hub version. It owns its controller for its whole life.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    // What the screen works with; the program's single instances unless a test says otherwise.
    struct Services {
        std::function<std::shared_ptr<RizavurAdirController>()> makeController;
        UpdateNotificationService *notifications = nullptr;
        QuendraAuthService *auth = nullptr;
        std::function<QString()> runningVersion;
        std::function<void(const QUrl &)> openUrl;
        QString vendorHost;

        static Services system();
    };

    enum class Body { progress, error, list };

    explicit HomeScreen(QWidget *parent = nullptr);
    explicit HomeScreen(Services services, QWidget *parent = nullptr);
    ~HomeScreen() override;

    RizavurAdirController &controller() const { return *m_controller; }

    HomeHeader *header() const { return m_header; }
    // Everything below the header, scrolled as a whole on a short window.
    QScrollArea *contentArea() const { return m_content; }
    QLabel *introLabel() const { return m_intro; }
    // Null while not shown.
    NoticeBox *catalogNotice() const;
    QLabel *catalogNoticeLabel() const { return m_catalogNoticeLabel; }
    // Null while not shown.
    SelfUpdateBanner *selfUpdateBanner() const;
    Body body() const;
    CircularSpinner *progressIndicator() const { return m_progress; }
    ErrorState *errorState() const { return m_errorState; }
    AppList *appList() const { return m_list; }

    const std::optional<QString> &lastPromptedVersion() const { return m_lastPromptedVersion; }
    bool isSelfUpdateDialogOpen() const { return m_selfUpdateDialogOpen; }

    // Offers the hub's newer release in the self-update dialog after the next frame, once per
    // version and never while an update of the hub runs or the dialog is open.
    void promptSelfUpdateDialog();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void onControllerChanged();
    void rebuild();
    QCoro::Task<> showSelfUpdateDialog(AppRelease release);
    bool isOnDisplay() const;

    Services m_services;
    std::shared_ptr<RizavurAdirController> m_controller;
    std::optional<QString> m_lastPromptedVersion;
    bool m_selfUpdateDialogOpen = false;
    bool m_tornDown = false;
    // However many notifications arrive in one turn of the event loop, the screen is rebuilt once.
    DeferredRebuild m_rebuild{this, [this] { rebuild(); }};

    HomeHeader *m_header = nullptr;
    QScrollArea *m_content = nullptr;
    QLabel *m_intro = nullptr;
    QWidget *m_catalogNoticeRow = nullptr;
    NoticeBox *m_catalogNotice = nullptr;
    QLabel *m_catalogNoticeLabel = nullptr;
    QWidget *m_selfUpdateRow = nullptr;
    SelfUpdateBanner *m_selfUpdateBanner = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_progressPage = nullptr;
    CircularSpinner *m_progress = nullptr;
    ErrorState *m_errorState = nullptr;
    AppList *m_list = nullptr;
};

}  // namespace quendra
