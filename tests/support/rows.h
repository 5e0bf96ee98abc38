#pragma once

#include "models/install_state.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <optional>

class QWidget;

namespace quendra::test {

// The parts of a home-screen row a test cares about.
struct RowValues {
    QString name = QStringLiteral("Brevanta");
    QString iconUrl;
    std::optional<QString> productUrl;  // https://example.com/ID unless given
    bool manifest = true;        // the entry names a release manifest
    bool comingSoon = false;
    InstallState state = InstallState::notInstalled;
    std::optional<QString> installed;
    std::optional<QString> latest = QStringLiteral("1.0.0");
    AppActionPhase phase = AppActionPhase::idle;
    qint64 received = 0;
    qint64 total = 0;
    std::optional<QString> error;
};

AppRowState makeRow(const RowValues &values);

// The widget painted over an opaque background of `background`.
QImage render(QWidget *widget, QColor background = QColor(0, 0, 255));

// Largest per-channel difference of two colours (alpha ignored).
int colorDistance(QColor a, QColor b);

// True when some pixel of the image is within `tolerance` of `color`.
bool containsColor(const QImage &image, QColor color, int tolerance = 8);

}  // namespace quendra::test
