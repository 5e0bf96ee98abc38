#include "core/build_config.h"
#include "core/errors.h"
#include "platform/app_identity.h"
#include "platform/process_memory.h"
#include "platform/restart_registration.h"
#include "services/desktop_window.h"
#include "start_up.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <qcoro/qcorotask.h>

#ifdef Q_OS_LINUX
#include <QThread>
#include <QThreadPool>

#include <dlfcn.h>

// Qt 6.4 (Debian 12's) hands every fill of a hundred spans or more from the GUI thread to its
// global thread pool and waits for the pieces; on two cores the hand-over costs more than the
// painting: the sign-in screen's backdrop took 9 ms a frame that way and 3.5 ms painted in
// place. Qt paints in place on a thread of that pool, so the GUI thread is counted as one of
// them: same pixels, no hand-over. Later Qt versions have a switch for it, set in main().
bool QThreadPool::contains(const QThread *thread) const {
    using Contains = bool (*)(const QThreadPool *, const QThread *);
    static const auto qtContains =
        reinterpret_cast<Contains>(dlsym(RTLD_NEXT, "_ZNK11QThreadPool8containsEPK7QThread"));
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && thread == app->thread())
        return true;
    return qtContains && qtContains(this, thread);
}
#endif

int main(int argc, char *argv[]) {
    // Before any window exists, the application object's own hidden ones included.
    quendra::platform::identifyProcess();
    quendra::platform::setUpAllocator();
    // Painting stays on the GUI thread, as above, where Qt has its own switch for it.
    if (!qEnvironmentVariableIsSet("QT_NO_GUI_THREADPOOL"))
        qputenv("QT_NO_GUI_THREADPOOL", "1");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quendra Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("Quendra Core"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quendra Core"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quendra-core"));
#ifndef Q_OS_WIN
    QCoreApplication::setApplicationVersion(QString::fromUtf8(quendra::build::productVersion));
#endif
    quendra::platform::registerForRestartAfterUpdate();

    // A failing start-up step ends the sequence; the user learns why instead of facing nothing.
    auto run = []() -> QCoro::Task<> {
        try {
            co_await quendra::startUp();
        } catch (const std::exception &error) {
            QMessageBox::critical(nullptr, QStringLiteral("Quendra Core"),
                                  QStringLiteral("Quendra Core could not start: %1").arg(QString::fromUtf8(error.what())));
            QCoreApplication::exit(1);
        }
    };
    QTimer::singleShot(0, &app, run);
    const int code = app.exec();
    // The window and every view in it go while the application object still exists.
    quendra::DesktopWindow::instance().destroyWindow();
    return code;
}
