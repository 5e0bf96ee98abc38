// Linked into the programs that paint (the hub and the backdrop's bench), not into the library:
// it replaces one of Qt's own functions for the whole process.
#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <QCoreApplication>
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
