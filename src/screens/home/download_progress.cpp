#include "screens/home/download_progress.h"

#include "theme/quendra_theme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace quendra {

namespace {

constexpr double bytesPerMegabyte = 1048576.0;

QString megabytes(qint64 bytes) { return QString::number(double(bytes) / bytesPerMegabyte, 'f', 1); }

}  // namespace

ProgressCaptions ProgressCaptions::appDownload() {
    return {QStringLiteral("Running installer…"), QStringLiteral("Downloading… ")};
}

ProgressCaptions ProgressCaptions::selfUpdate() {
    return {QStringLiteral("Installing update and restarting…"), QStringLiteral("Downloading update… ")};
}

namespace detail {

QString downloadLabel(const QString &prefix, qint64 receivedBytes, qint64 totalBytes) {
    if (totalBytes < 1)
        return prefix + megabytes(receivedBytes) + QStringLiteral(" MB");
    const double share = std::clamp(double(receivedBytes) / double(totalBytes) * 100.0, 0.0, 100.0);
    const auto percent = qint64(std::round(share));  // halves away from zero
    return prefix + QString::number(percent) + QStringLiteral("% (") + megabytes(receivedBytes) +
           QStringLiteral(" / ") + megabytes(totalBytes) + QStringLiteral(" MB)");
}

std::optional<qreal> progressValue(AppActionPhase phase, qint64 receivedBytes, qint64 totalBytes) {
    switch (phase) {
    case AppActionPhase::downloading:
        if (totalBytes > 0)
            return std::clamp(double(receivedBytes) / double(totalBytes), 0.0, 1.0);
        return std::nullopt;
    case AppActionPhase::installing:
        return std::nullopt;
    case AppActionPhase::idle:
        break;
    }
    return 0.0;
}

QString progressCaption(const ProgressCaptions &captions, AppActionPhase phase, qint64 receivedBytes,
                        qint64 totalBytes) {
    switch (phase) {
    case AppActionPhase::installing:
        return captions.installing;
    case AppActionPhase::downloading:
        return downloadLabel(captions.downloadingPrefix, receivedBytes, totalBytes);
    case AppActionPhase::idle:
        break;
    }
    return {};
}

}  // namespace detail

// ---- LinearProgressBar ----

LinearProgressBar::LinearProgressBar(QWidget *parent) : QWidget(parent) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_motion = new QVariantAnimation(this);
    m_motion->setStartValue(0.0);
    m_motion->setEndValue(1.0);
    m_motion->setDuration(1800);
    m_motion->setLoopCount(-1);
    connect(m_motion, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void LinearProgressBar::setValue(std::optional<qreal> value) {
    if (value == m_value)
        return;
    m_value = value;
    syncAnimation();
    update();
}

void LinearProgressBar::syncAnimation() {
    // The indeterminate stretch moves only while someone can see it.
    const bool moving = !m_value && isVisible();
    if (moving && m_motion->state() != QAbstractAnimation::Running)
        m_motion->start();
    else if (!moving)
        m_motion->stop();
}

void LinearProgressBar::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    syncAnimation();
}

void LinearProgressBar::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    syncAnimation();
}

void LinearProgressBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QPainterPath clip;
    clip.addRoundedRect(box, 4, 4);
    painter.setClipPath(clip);
    painter.fillRect(box, QuendraTheme::color(QuendraTheme::border));
    const QColor accent = QuendraTheme::color(QuendraTheme::accent);
    if (m_value) {
        painter.fillRect(QRectF(box.left(), box.top(), box.width() * *m_value, box.height()), accent);
        return;
    }
    // A stretch of 40 % of the width sliding from beyond the left edge to beyond the right one.
    const qreal t = m_motion->currentValue().toReal();
    const qreal length = box.width() * 0.4;
    const qreal left = box.left() - length + t * (box.width() + length);
    painter.fillRect(QRectF(left, box.top(), length, box.height()), accent);
}

// ---- DownloadProgress ----

DownloadProgress::DownloadProgress(ProgressCaptions captions, int topMargin, QWidget *parent)
    : QWidget(parent), m_captions(std::move(captions)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, topMargin, 0, 0);
    layout->setSpacing(8);
    m_bar = new LinearProgressBar(this);
    m_caption = new QLabel(this);
    m_caption->setTextFormat(Qt::PlainText);
    QuendraTheme::setTextStyle(m_caption, QuendraTheme::smallBody(), QuendraTheme::accent);
    layout->addWidget(m_bar);
    layout->addWidget(m_caption);
}

void DownloadProgress::setProgress(AppActionPhase phase, qint64 receivedBytes, qint64 totalBytes) {
    m_bar->setValue(detail::progressValue(phase, receivedBytes, totalBytes));
    const QString text = detail::progressCaption(m_captions, phase, receivedBytes, totalBytes);
    if (text != m_caption->text())
        m_caption->setText(text);
}

void DownloadProgress::showProgress(AppActionPhase phase, qint64 receivedBytes, qint64 totalBytes) {
    setVisible(phase != AppActionPhase::idle);
    setProgress(phase, receivedBytes, totalBytes);
}

std::optional<qreal> DownloadProgress::value() const { return m_bar->value(); }

QString DownloadProgress::caption() const { return m_caption->text(); }

}  // namespace quendra
