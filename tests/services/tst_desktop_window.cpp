// The main window on a real X display (Xvfb, 1920 x 1080): when the screen's available area
// changes under it, as when a taskbar or dock appears, grows or goes, the window is fitted
// again. The area is what the desktop publishes on the root window (_NET_WORKAREA).

#include "services/desktop_window.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QResizeEvent>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

using namespace quendra;

namespace {

// Publishes the work area as a desktop does; empty on success, else what went wrong.
QString setWorkArea(const QRect &area) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                                          QStringLiteral("%1,%2,%3,%4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())});
    if (!xprop.waitForFinished(10000) || xprop.exitCode() != 0)
        return QStringLiteral("xprop failed: ") + QString::fromUtf8(xprop.readAllStandardError());
    return {};
}

// The sizes a widget is given, in turn.
class SizeLog : public QObject {
public:
    QList<QSize> seen;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Resize)
            seen << static_cast<QResizeEvent *>(event)->size();
        return false;
    }
};

// When a widget is first painted, counted from when the log is made.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget *widget) : m_widget(widget) {
        widget->installEventFilter(this);
        m_clock.start();
    }
    bool painted() const { return m_at >= 0; }
    qint64 at() const { return m_at; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_widget && event->type() == QEvent::Paint && m_at < 0)
            m_at = m_clock.elapsed();
        return false;
    }

private:
    QWidget *m_widget;
    QElapsedTimer m_clock;
    qint64 m_at = -1;
};

}  // namespace

class DesktopWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DesktopWindow> m_desktop;

private Q_SLOTS:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X display of its own: run through ctest (services/desktop_window)");
        QCOMPARE(setWorkArea(QRect(0, 0, 1920, 1080)), QString());
        QTRY_COMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1920, 1080));
        m_desktop = std::make_unique<DesktopWindow>();
        QCoro::waitFor(initDesktopWindow(*m_desktop));
        QTRY_VERIFY(m_desktop->window()->isVisible());
        QCOMPARE(m_desktop->window()->size(), QSize(1100, 760));
    }

    void windowFollowsTheAvailableArea_data() {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("size");
        // Without a window manager the window has no frame.
        QTest::newRow("a taskbar at the bottom") << QRect(0, 0, 1920, 1040) << QSize(1100, 760);
        QTest::newRow("a tall dock, the window too high") << QRect(0, 0, 1920, 700) << QSize(1100, 700);
        QTest::newRow("docks on three sides") << QRect(200, 100, 1000, 600) << QSize(1000, 600);
        QTest::newRow("room again") << QRect(0, 0, 1920, 1080) << QSize(1100, 760);
    }
    void windowFollowsTheAvailableArea() {
        QFETCH(QRect, area);
        QFETCH(QSize, size);
        QWidget *window = m_desktop->window();
        QCOMPARE(setWorkArea(area), QString());
        QTRY_COMPARE(QGuiApplication::primaryScreen()->availableGeometry(), area);
        QTRY_COMPARE(window->size(), size);
        QCOMPARE(window->minimumSize(), size);
        QCOMPARE(window->maximumSize(), size);
        QTRY_VERIFY(area.contains(window->frameGeometry()));
    }

    // A size forced on the window from outside (no window manager keeps the X server from
    // taking it) is put right again.
    void sizeForcedFromOutsideIsPutRight() {
        QWidget *window = m_desktop->window();
        QCOMPARE(setWorkArea(QRect(0, 0, 1920, 1040)), QString());
        QTRY_COMPARE(window->size(), QSize(1100, 760));
        SizeLog sizes;
        window->installEventFilter(&sizes);
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {"windowsize", QString::number(window->winId()), "1400", "900"});
        QVERIFY(xdotool.waitForFinished(10000));
        QCOMPARE(xdotool.exitCode(), 0);
        // The window did take the size, then went back to its own.
        QTRY_VERIFY(sizes.seen.contains(QSize(1400, 900)));
        QTRY_COMPARE(window->size(), QSize(1100, 760));
    }

    // The window is shown before its first screen is made; its first picture is that screen, not
    // an empty window painted just before it. A screen that is long in coming does not leave the
    // window unpainted: after the wait it is painted empty, and the screen when it comes. (The
    // waits are set here so that a slow display cannot decide the row: exposing the window may
    // take longer than the program's own wait on a loaded machine.)
    void firstPictureIsTheContent_data() {
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<bool>("contentInTime");
        QTest::newRow("content in time") << 10000 << true;
        QTest::newRow("content long in coming") << 300 << false;
    }
    void firstPictureIsTheContent() {
        QFETCH(int, waitMs);
        QFETCH(bool, contentInTime);
        DesktopWindow desktop;
        QCoro::waitFor(desktop.ensureInitialized());
        desktop.setFirstContentWait(std::chrono::milliseconds(waitMs));
        QWidget *window = desktop.window();
        FirstPaint windowPaint(window);
        QCoro::waitFor(initDesktopWindow(desktop));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        if (contentInTime) {
            // Exposed, and some time for a paint to come: none does.
            QTest::qWait(100);
            QVERIFY2(!windowPaint.painted(), qPrintable(QString::number(windowPaint.at())));
        } else {
            // Painted empty after the wait, not before it.
            QTRY_VERIFY(windowPaint.painted());
            QVERIFY2(windowPaint.at() >= waitMs - 20, qPrintable(QString::number(windowPaint.at())));
        }
        auto *content = new QLabel(QStringLiteral("Screen"));
        FirstPaint contentPaint(content);
        desktop.setContent(content);
        QTRY_VERIFY(contentPaint.painted());
        QVERIFY(windowPaint.painted());
    }

    void cleanupTestCase() {
        m_desktop.reset();
        setWorkArea(QRect(0, 0, 1920, 1080));
    }
};

QTEST_MAIN(DesktopWindowTest)
#include "tst_desktop_window.moc"
