#include "support/rows.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace quendra::test {

AppRowState makeRow(const RowSpec &spec) {
    CatalogEntry::Fields fields;
    fields.id = spec.name.isEmpty() ? QStringLiteral("unnamed") : spec.name.toLower();
    fields.name = spec.name;
    fields.tagline = QStringLiteral("Tagline of ") + spec.name;
    fields.iconUrl = spec.iconUrl;
    fields.productUrl = QStringLiteral("https://example.com/") + fields.id;
    if (spec.manifest)
        fields.latestManifestUrl = QStringLiteral("https://example.com/%1/latest.json").arg(fields.id);
    fields.comingSoon = spec.comingSoon;
    AppInstallStatus status;
    status.state = spec.state;
    status.installed.version = spec.installed;
    if (spec.latest)
        status.latest = AppRelease(*spec.latest, QStringLiteral("https://example.com/setup.exe"),
                                   QStringLiteral("setup.exe"), std::nullopt);
    AppRowState row(CatalogEntry(fields), status);
    row.phase = spec.phase;
    row.receivedBytes = spec.received;
    row.totalBytes = spec.total;
    row.error = spec.error;
    return row;
}

QImage render(QWidget *widget, QColor background) {
    widget->ensurePolished();
    if (widget->size() != widget->sizeHint() && !widget->isVisible())
        widget->resize(widget->sizeHint());
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(background);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

int colorDistance(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

bool containsColor(const QImage &image, QColor color, int tolerance) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (colorDistance(image.pixelColor(x, y), color) <= tolerance)
                return true;
        }
    }
    return false;
}

}  // namespace quendra::test
