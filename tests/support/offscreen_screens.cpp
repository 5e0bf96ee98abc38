#include "support/offscreen_screens.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <stdexcept>

namespace quendra::test {

void useOffscreenScreens(const QList<OffscreenScreen> &screens) {
    // The platform reads the file when the application object is made, so it outlives this call.
    static QTemporaryDir dir;
    QJsonArray list;
    for (const OffscreenScreen &screen : screens) {
        list.append(QJsonObject{{"name", screen.name},
                                {"x", screen.pixels.x()},
                                {"y", screen.pixels.y()},
                                {"width", screen.pixels.width()},
                                {"height", screen.pixels.height()},
                                // Qt scales by the logical DPI over 96, as it does on X11 and Windows.
                                {"logicalDpi", qRound(96 * screen.scale)},
                                {"logicalBaseDpi", 96},
                                {"dpr", 1.0}});
    }
    const QString path = dir.filePath(QStringLiteral("screens.json"));
    QFile file(path);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the offscreen platform's screens");
    // The platform frames each window with 2 device pixels on every side.
    file.write(QJsonDocument(QJsonObject{{"screens", list}, {"windowFrameMargins", true}}).toJson());
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toUtf8());
}

QScreen *screenNamed(const QString &name) {
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

QString takesTheRoomItFits(const QWidget *window, const QRect &available, QSize wanted, bool fullWidth,
                           bool fullHeight) {
    const QRect frame = window->frameGeometry();
    if (!available.contains(frame))
        return QStringLiteral("the frame leaves the screen");
    if (window->minimumSize() != window->size() || window->maximumSize() != window->size())
        return QStringLiteral("the size is not fixed");
    if (fullWidth ? window->width() != wanted.width() : available.width() - frame.width() > 2)
        return QStringLiteral("width %1 is not the largest that fits").arg(window->width());
    if (fullHeight ? window->height() != wanted.height() : available.height() - frame.height() > 2)
        return QStringLiteral("height %1 is not the largest that fits").arg(window->height());
    return {};
}

}  // namespace quendra::test
