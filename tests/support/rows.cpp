#include "support/rows.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace quendra::test {

AppRowState makeRow(const RowValues &values) {
    CatalogEntry::Fields fields;
    fields.id = values.name.isEmpty() ? QStringLiteral("unnamed") : values.name.toLower();
    fields.name = values.name;
    fields.tagline = QStringLiteral("Tagline of ") + values.name;
    fields.iconUrl = values.iconUrl;
    fields.productUrl = values.productUrl.value_or(QStringLiteral("https://example.com/") + fields.id);
    if (values.manifest)
        fields.latestManifestUrl = QStringLiteral("https://example.com/%1/latest.json").arg(fields.id);
    fields.comingSoon = values.comingSoon;
    AppInstallStatus status;
    status.state = values.state;
    status.installed.version = values.installed;
    if (values.latest)
        status.latest = AppRelease(*values.latest, QStringLiteral("https://example.com/setup.exe"),
                                   QStringLiteral("setup.exe"), std::nullopt);
    AppRowState row(CatalogEntry(fields), status);
    row.phase = values.phase;
    row.receivedBytes = values.received;
    row.totalBytes = values.total;
    row.error = values.error;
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
