#pragma once

#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class QWidget;

namespace quendra {

struct WindowOptions {
    QSize size;
    QSize minimumSize;
    QSize maximumSize;
    bool center = true;
    QString title;
};

// The hub's single main window, driven the way a window manager is: each request is awaited
// and they reach the window in the order they are made.
class DesktopWindow {
public:
    DesktopWindow();
    ~DesktopWindow();

    static DesktopWindow &instance();

    // The top-level window (created by ensureInitialized).
    QWidget *window() const;

    QCoro::Task<> ensureInitialized();
    // Leaves full-screen, maximized and minimized states, applies the options, then starts
    // `onReady` without waiting for it to finish.
    QCoro::Task<> waitUntilReadyToShow(WindowOptions options, std::function<QCoro::Task<>()> onReady);

    QCoro::Task<> setMinimumSize(QSize size);
    QCoro::Task<> setMaximumSize(QSize size);
    QCoro::Task<> setSize(QSize size);
    QCoro::Task<> setResizable(bool resizable);
    QCoro::Task<> setMaximizable(bool maximizable);
    // Shows the window as the active window (restoring it when minimized).
    QCoro::Task<> show();
    // Gives the window the keyboard focus.
    QCoro::Task<> focus();

    // Deletes the window and the views in it (before the application object goes).
    void destroyWindow();

    // Places the root view inside the window; the window owns it from then on. The window paints
    // nothing before its first content is placed, so its first picture is that content, unless
    // the content takes longer than the first-content wait after the window is shown: it is then
    // painted as it is, empty, and the content when it comes.
    void setContent(QWidget *content);
    // The first-content wait, `firstContentWait` unless set; for a window not yet shown.
    void setFirstContentWait(std::chrono::milliseconds wait);
    QWidget *content() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

inline constexpr QSize kWindowSize{1100, 760};
inline constexpr std::chrono::milliseconds firstContentWait{250};

// Prepares the main window and starts showing it; completes once the show sequence has been
// started, not when it has finished.
QCoro::Task<> initDesktopWindow(DesktopWindow &window = DesktopWindow::instance());

}  // namespace quendra
