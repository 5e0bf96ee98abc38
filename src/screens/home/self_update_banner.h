#pragma once

#include "models/install_state.h"
#include "screens/home/deferred_rebuild.h"
#include "screens/home/notice_box.h"

#include <QString>

#include <functional>
#include <optional>

class QLabel;

namespace quendra {

class DownloadProgress;
class ErrorLine;
class QuendraActionButton;

// What the self-update banner shows, read from the controller.
struct SelfUpdateView {
    QString notice;
    std::optional<QString> error;
    AppActionPhase phase = AppActionPhase::idle;
    qint64 receivedBytes = 0;
    qint64 totalBytes = 0;
};

// The notice box offering the hub's own update: the notice, the last error, and either the
// "Update Quendra Core" button or the progress of the running update. Like an app card, the
// banner takes the keyboard focus in its button's place, shows an accent ring then, and Enter or
// Space starts the update while the button is on show.
class SelfUpdateBanner : public NoticeBox {
    Q_OBJECT
public:
    SelfUpdateBanner(SelfUpdateView view, std::function<void()> onUpdate, QWidget *parent = nullptr);

    // Takes the new values and rebuilds once on the next turn of the event loop, however
    // often it is called before then.
    void setView(SelfUpdateView view);
    const SelfUpdateView &view() const { return m_view; }

    QLabel *noticeLabel() const { return m_notice; }
    QLabel *errorLabel() const;
    QuendraActionButton *updateButton() const { return m_button; }
    DownloadProgress *progress() const { return m_progress; }
    int buildCount() const { return m_builds; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();

    SelfUpdateView m_view;
    std::function<void()> m_onUpdate;
    QLabel *m_notice = nullptr;
    ErrorLine *m_error = nullptr;
    QuendraActionButton *m_button = nullptr;
    DownloadProgress *m_progress = nullptr;
    DeferredRebuild m_rebuild{this, [this] { rebuild(); }};
    int m_builds = 0;
};

}  // namespace quendra
