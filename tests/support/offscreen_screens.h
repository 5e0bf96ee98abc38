#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

class QScreen;
class QWidget;

namespace quendra::test {

// One screen of the offscreen platform: its place and size in device pixels and its scale
// factor (1.5 is a 150 % display setting).
struct OffscreenScreen {
    QString name;
    QRect pixels;
    qreal scale = 1.0;
};

// Makes the offscreen platform start with these screens, the first one primary. Call it before
// the application object exists; it takes the place of QT_QPA_PLATFORM.
void useOffscreenScreens(const QList<OffscreenScreen> &screens);

QScreen *screenNamed(const QString &name);

// Empty when the window is as large as fits, at most `wanted`, and fixed at that: each side has
// its full length, or the window's frame takes all the room there but what the frame's rounding
// to whole pixels leaves; else what is wrong.
QString takesTheRoomItFits(const QWidget *window, const QRect &available, QSize wanted, bool fullWidth,
                           bool fullHeight);

}  // namespace quendra::test

// Qt Test's main for a widget test whose application runs on screens of its own.
#define QUENDRA_TEST_MAIN_ON_SCREENS(TestObject, ...)                       \
    int main(int argc, char *argv[]) {                                       \
        quendra::test::useOffscreenScreens(__VA_ARGS__);                     \
        QApplication app(argc, argv);                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                             \
        TestObject tc;                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                           \
        return QTest::qExec(&tc, argc, argv);                                \
    }
