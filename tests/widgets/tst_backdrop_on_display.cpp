// The sign-in backdrop on a real X display: its clock stops while the window is not exposed (the
// window unmapped by someone else, as a window manager does for another desktop, while the
// widgets stay visible) and goes on from where it stopped when the window is mapped again.

#include "widgets/wireframe_auth_background.h"

#include <QLabel>
#include <QProcess>
#include <QWindow>
#include <QtTest>

using namespace quendra;

namespace {

// Maps or unmaps a window from another X client, as the window manager would.
void xdotool(const QString &command, WId window) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), {command, QString::number(window)});
    QVERIFY2(process.waitForFinished(10000), "xdotool did not finish");
    QCOMPARE(process.exitCode(), 0);
}

}  // namespace

class BackdropOnDisplayTest : public QObject {
    Q_OBJECT
private slots:
    void clockStopsWhileTheWindowIsNotExposed();
};

void BackdropOnDisplayTest::clockStopsWhileTheWindowIsNotExposed() {
    QWidget window;
    window.resize(400, 300);
    auto *background = new WireframeAuthBackground(new QLabel(QStringLiteral("child")), &window);
    background->resize(window.size());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(background->isAnimating() && background->t() > 0);

    xdotool(QStringLiteral("windowunmap"), window.winId());
    QTRY_VERIFY(!window.windowHandle()->isExposed());
    // Not exposed, yet nothing told the widgets they are hidden.
    QVERIFY(background->isVisible());
    QVERIFY(!window.isMinimized());
    QTRY_VERIFY(!background->isAnimating());
    QCOMPARE(background->animation()->state(), QAbstractAnimation::Paused);
    const qint64 stoppedAt = background->animation()->currentTime();
    const qreal t = background->t();
    QTest::qWait(1500);
    QCOMPARE(background->animation()->currentTime(), stoppedAt);
    QCOMPARE(background->t(), t);

    xdotool(QStringLiteral("windowmap"), window.winId());
    QTRY_VERIFY(window.windowHandle()->isExposed());
    QTRY_VERIFY(background->isAnimating());
    // It goes on from where it stopped: the 1.5 s spent unmapped are not skipped.
    const qint64 resumedAt = background->animation()->currentTime();
    QVERIFY2(resumedAt >= stoppedAt && resumedAt - stoppedAt < 1000,
             qPrintable(QStringLiteral("stopped at %1 ms, went on at %2 ms").arg(stoppedAt).arg(resumedAt)));
}

QTEST_MAIN(BackdropOnDisplayTest)
#include "tst_backdrop_on_display.moc"
