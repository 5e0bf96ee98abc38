#include "services/desktop_window.h"

#include "widgets/window_fit.h"

#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QWidget>

namespace quendra {

struct DesktopWindow::Private {
    QPointer<QWidget> window;
    QPointer<QWidget> content;
    // Every size asked for is bounded by what fits the screen.
    QPointer<WindowFit> fit;
    QSize wantedSize;
    std::chrono::milliseconds firstContentWait = quendra::firstContentWait;
};

DesktopWindow::DesktopWindow() : d(std::make_unique<Private>()) {}

DesktopWindow::~DesktopWindow() { destroyWindow(); }

DesktopWindow &DesktopWindow::instance() {
    // Never destroyed: widgets must not outlive the application object, so the program
    // destroys the window itself (destroyWindow) before the application ends.
    static DesktopWindow *window = new DesktopWindow;
    return *window;
}

void DesktopWindow::destroyWindow() {
    delete d->window.data();
}

QWidget *DesktopWindow::window() const { return d->window; }

QCoro::Task<> DesktopWindow::ensureInitialized() {
    if (!d->window) {
        d->window = new QWidget(nullptr, Qt::Window);
        d->window->setObjectName(QStringLiteral("mainWindow"));
        auto *layout = new QStackedLayout(d->window);
        layout->setContentsMargins(0, 0, 0, 0);
        d->fit = new WindowFit(d->window);
        // Start-up shows the window while its first screen is still being made (the stored
        // session is read meanwhile): painted at once, the empty window would take the GUI
        // thread twice over (the window exposed, then the update its showing asks for) just
        // before that screen is ready, and hold it back by as much.
        d->window->setUpdatesEnabled(false);
    }
    co_return;
}

QCoro::Task<> DesktopWindow::waitUntilReadyToShow(WindowOptions options, std::function<QCoro::Task<>()> onReady) {
    co_await ensureInitialized();
    QWidget *w = d->window;
    w->setWindowState(w->windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    w->setWindowTitle(options.title);
    w->setMinimumSize(d->fit->bounded(options.minimumSize));
    w->setMaximumSize(d->fit->bounded(options.maximumSize));
    d->wantedSize = options.size;
    w->resize(d->fit->bounded(options.size));
    if (options.center)
        d->fit->centre();
    if (onReady) {
        // Not awaited: the show sequence runs on while start-up goes on.
        [](std::function<QCoro::Task<>()> callback) -> QCoro::Task<> {
            co_await callback();
        }(std::move(onReady));
    }
}

QCoro::Task<> DesktopWindow::setMinimumSize(QSize size) {
    co_await ensureInitialized();
    d->window->setMinimumSize(d->fit->bounded(size));
}

QCoro::Task<> DesktopWindow::setMaximumSize(QSize size) {
    co_await ensureInitialized();
    d->window->setMaximumSize(d->fit->bounded(size));
}

QCoro::Task<> DesktopWindow::setSize(QSize size) {
    co_await ensureInitialized();
    d->wantedSize = size;
    d->window->resize(d->fit->bounded(size));
}

QCoro::Task<> DesktopWindow::setResizable(bool resizable) {
    co_await ensureInitialized();
    if (!resizable) {
        d->fit->fixSize(d->wantedSize.isValid() ? d->wantedSize : d->window->size());
        d->window->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
    } else {
        d->fit->fixSize(QSize());
        d->window->setMinimumSize(0, 0);
        d->window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        d->window->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, false);
    }
}

QCoro::Task<> DesktopWindow::setMaximizable(bool maximizable) {
    co_await ensureInitialized();
    QWidget *w = d->window;
    Qt::WindowFlags flags = w->windowFlags();
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
             Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
    flags.setFlag(Qt::WindowMaximizeButtonHint, maximizable);
    flags.setFlag(Qt::WindowFullscreenButtonHint, maximizable);
    const bool wasVisible = w->isVisible();
    w->setWindowFlags(flags);
    if (wasVisible)
        w->show();
}

QCoro::Task<> DesktopWindow::show() {
    co_await ensureInitialized();
    QWidget *w = d->window;
    if (w->windowState() & Qt::WindowMinimized)
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    if (!w->updatesEnabled()) {
        QTimer::singleShot(d->firstContentWait, w, [w] { w->setUpdatesEnabled(true); });
    }
    w->show();
    w->raise();
    w->activateWindow();
}

QCoro::Task<> DesktopWindow::focus() {
    co_await ensureInitialized();
    d->window->activateWindow();
    d->window->setFocus(Qt::ActiveWindowFocusReason);
}

void DesktopWindow::setContent(QWidget *content) {
    auto *layout = static_cast<QStackedLayout *>(d->window->layout());
    if (d->content) {
        layout->removeWidget(d->content);
        d->content->deleteLater();
    }
    d->content = content;
    layout->addWidget(content);
    layout->setCurrentWidget(content);
    d->window->setUpdatesEnabled(true);
}

QWidget *DesktopWindow::content() const { return d->content; }

void DesktopWindow::setFirstContentWait(std::chrono::milliseconds wait) { d->firstContentWait = wait; }

QCoro::Task<> initDesktopWindow(DesktopWindow &window) {
    co_await window.ensureInitialized();
    WindowOptions options;
    options.size = kWindowSize;
    options.minimumSize = kWindowSize;
    options.maximumSize = kWindowSize;
    options.center = true;
    options.title = QStringLiteral("Quendra Core");
    // The callback is made before the co_await: g++ 12 destroys a capturing lambda written
    // inside a co_await expression twice.
    std::function<QCoro::Task<>()> showSequence = [&window]() -> QCoro::Task<> {
        co_await window.setMinimumSize(kWindowSize);
        co_await window.setMaximumSize(kWindowSize);
        co_await window.setSize(kWindowSize);
        co_await window.setResizable(false);
        co_await window.setMaximizable(false);
        co_await window.show();
        co_await window.focus();
    };
    co_await window.waitUntilReadyToShow(options, std::move(showSequence));
}

}  // namespace quendra
