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

int main(int argc, char *argv[]) {
    // Before any window exists, the application object's own hidden ones included.
    quendra::platform::identifyProcess();
    quendra::platform::setUpAllocator();
    // Painting stays on the GUI thread (see gui_thread_painting.cpp), where Qt has its own switch
    // for it.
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
