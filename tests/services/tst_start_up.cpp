#include "services/app_version_service.h"
#include "services/desktop_window.h"
#include "support/offscreen_screens.h"
#include "widgets/window_fit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <qcoro/qcorotask.h>

using namespace quendra;
using quendra::test::OffscreenScreen;

namespace {

using quendra::test::screenNamed;
using quendra::test::takesTheRoomItFits;

// A monitor where the window fits, then smaller ones side by side.
const QList<OffscreenScreen> kScreens{
    {QStringLiteral("1920x1080 at 100 %"), QRect(0, 0, 1920, 1080), 1.0},
    {QStringLiteral("1920x1080 at 150 %"), QRect(1920, 0, 1920, 1080), 1.5},
    {QStringLiteral("1024x600 at 100 %"), QRect(3840, 0, 1024, 600), 1.0},
};

}  // namespace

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

    void fittedWindowSize_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QSize>("fitted");
        QTest::newRow("room to spare") << QRect(0, 0, 1920, 1040) << QMargins(8, 31, 8, 8) << QSize(1100, 760);
        QTest::newRow("exactly the frame's room") << QRect(0, 0, 1116, 799) << QMargins(8, 31, 8, 8) << QSize(1100, 760);
        QTest::newRow("one pixel short") << QRect(0, 0, 1116, 798) << QMargins(8, 31, 8, 8) << QSize(1100, 759);
        QTest::newRow("150 % with a taskbar") << QRect(0, 0, 1280, 680) << QMargins(8, 31, 8, 8) << QSize(1100, 641);
        QTest::newRow("narrow and short") << QRect(100, 50, 960, 540) << QMargins(1, 1, 1, 1) << QSize(958, 538);
        QTest::newRow("frame not known yet") << QRect(0, 0, 1366, 728) << QMargins() << QSize(1100, 728);
        QTest::newRow("no screen") << QRect() << QMargins() << QSize(1100, 760);
    }
    void fittedWindowSize() {
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(QSize, fitted);
        QCOMPARE(quendra::fittedWindowSize(kWindowSize, available, frame), fitted);
    }

    void windowTakesTheLargestSizeThatFits_data() {
        QTest::addColumn<QString>("screenName");
        QTest::addColumn<bool>("fullWidth");
        QTest::addColumn<bool>("fullHeight");
        QTest::newRow("fits") << kScreens[0].name << true << true;
        QTest::newRow("1280 x 720 logical") << kScreens[1].name << true << false;
        QTest::newRow("1024 x 600") << kScreens[2].name << false << false;
    }
    void windowTakesTheLargestSizeThatFits() {
        QFETCH(QString, screenName);
        QFETCH(bool, fullWidth);
        QFETCH(bool, fullHeight);
        QScreen *screen = screenNamed(screenName);
        QVERIFY(screen);
        DesktopWindow desktop;
        QCoro::waitFor(desktop.ensureInitialized());
        QWidget *w = desktop.window();
        w->setScreen(screen);
        QCoro::waitFor(initDesktopWindow(desktop));
        QTRY_VERIFY(w->isVisible());
        QCOMPARE(w->screen(), screen);

        // Fixed at the size that fits, and centred.
        const QRect available = screen->availableGeometry();
        QTRY_COMPARE(takesTheRoomItFits(w, available, kWindowSize, fullWidth, fullHeight), QString());
        const QPoint offset = w->frameGeometry().center() - available.center();
        QVERIFY2(qAbs(offset.x()) <= 2 && qAbs(offset.y()) <= 2, "window not centred on the screen");
        const QSize fitted = w->size();
        w->resize(1100, 760);
        QCOMPARE(w->size(), fitted);
    }

    // Moved to another monitor, the window takes the size that fits there and stays within
    // it; back on a monitor with room, it has its full size again.
    void windowIsFittedAgainOnAnotherScreen() {
        DesktopWindow desktop;
        QCoro::waitFor(initDesktopWindow(desktop));
        QWidget *w = desktop.window();
        QTRY_VERIFY(w->isVisible());
        QCOMPARE(w->size(), QSize(1100, 760));

        QScreen *small = screenNamed(kScreens[1].name);
        w->move(small->availableGeometry().topLeft() + QPoint(100, 100));
        w->windowHandle()->setScreen(small);
        QTRY_COMPARE(takesTheRoomItFits(w, small->availableGeometry(), kWindowSize, true, false), QString());

        QScreen *wide = screenNamed(kScreens[0].name);
        w->move(wide->availableGeometry().topLeft() + QPoint(100, 100));
        w->windowHandle()->setScreen(wide);
        QTRY_COMPARE(takesTheRoomItFits(w, wide->availableGeometry(), kWindowSize, true, true), QString());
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

QUENDRA_TEST_MAIN_ON_SCREENS(StartUpTest, kScreens)
#include "tst_start_up.moc"
