#include "services/app_version_service.h"
#include "services/desktop_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <qcoro/qcorotask.h>

using namespace quendra;

class StartUpTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void versionKeepsThePartBeforeTheBuildNumber_data() {
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("expected");
        QTest::newRow("with build number") << "1.4.2+17" << "1.4.2";
        QTest::newRow("without") << "1.4.2" << "1.4.2";
        QTest::newRow("two plus signs") << "1.4.2+17+x" << "1.4.2";
        QTest::newRow("nothing reported") << "" << "";
    }
    void versionKeepsThePartBeforeTheBuildNumber() {
        QFETCH(QString, reported);
        QFETCH(QString, expected);
        AppVersionService service([reported] { return reported; });
        QCOMPARE(service.version(), QStringLiteral("0.0.0"));
        QCoro::waitFor(service.load());
        QCOMPARE(service.version(), expected);
    }

    void windowComesUpFixedRestoredAndCentred_data() {
        QTest::addColumn<int>("initialState");
        QTest::newRow("normal") << int(Qt::WindowNoState);
        QTest::newRow("maximized") << int(Qt::WindowMaximized);
        QTest::newRow("minimized") << int(Qt::WindowMinimized);
        QTest::newRow("full screen") << int(Qt::WindowFullScreen);
    }
    void windowComesUpFixedRestoredAndCentred() {
        QFETCH(int, initialState);
        DesktopWindow desktop;
        QCoro::waitFor(desktop.ensureInitialized());
        QWidget *w = desktop.window();
        w->resize(500, 300);
        w->setWindowState(Qt::WindowStates(initialState));

        QCoro::waitFor(initDesktopWindow(desktop));
        QTRY_VERIFY(w->isVisible());

        QCOMPARE(w->windowTitle(), QStringLiteral("Quendra Core"));
        QCOMPARE(w->size(), QSize(1100, 760));
        QCOMPARE(w->minimumSize(), QSize(1100, 760));
        QCOMPARE(w->maximumSize(), QSize(1100, 760));
        QVERIFY(!(w->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)));
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        const QRect available = w->screen()->availableGeometry();
        const QPoint offset = w->frameGeometry().center() - available.center();
        QVERIFY2(qAbs(offset.x()) <= 2 && qAbs(offset.y()) <= 2, "window not centred on the screen");

        // The user cannot make it larger or smaller.
        w->resize(1400, 900);
        QCOMPARE(w->size(), QSize(1100, 760));
    }

    void contentIsReplacedAsAWhole() {
        DesktopWindow desktop;
        QCoro::waitFor(desktop.ensureInitialized());
        QPointer<QWidget> first = new QWidget;
        desktop.setContent(first);
        QCOMPARE(desktop.content(), first.data());
        desktop.setContent(new QWidget);
        QTRY_VERIFY(first.isNull());
    }
};

QTEST_MAIN(StartUpTest)
#include "tst_start_up.moc"
