#include "screens/home/download_progress.h"

#include "theme/quendra_theme.h"
#include "widgets/accessibility.h"

#include <QAccessibleWidget>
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

// Rounded half away from zero, clamped to 0..100.
qint64 percentOf(qint64 receivedBytes, qint64 totalBytes) {
    const double share = std::clamp(double(receivedBytes) / double(totalBytes) * 100.0, 0.0, 100.0);
    return qint64(std::round(share));
}

class ProgressBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressBarAccessible(LinearProgressBar *bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = !bar()->value().has_value();
        return state;
    }

    // A bar of unknown extent has no maximum, as the platforms expect of an indeterminate one.
    QVariant currentValue() const override { return qRound(bar()->value().value_or(0.0) * 100); }
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return bar()->value() ? 100 : 0; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    LinearProgressBar *bar() const { return static_cast<LinearProgressBar *>(widget()); }
};

QAccessibleInterface *accessibleProgressBar(const QString &, QObject *object) {
    if (auto *bar = qobject_cast<LinearProgressBar *>(object))
        return new ProgressBarAccessible(bar);
    return nullptr;
}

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
    return prefix + QString::number(percentOf(receivedBytes, totalBytes)) + QStringLiteral("% (") +
           megabytes(receivedBytes) + QStringLiteral(" / ") + megabytes(totalBytes) + QStringLiteral(" MB)");
}

QString spokenProgress(AppActionPhase phase, qint64 receivedBytes, qint64 totalBytes) {
    switch (phase) {
    case AppActionPhase::installing:
        return QStringLiteral("Installing");
    case AppActionPhase::downloading:
        if (totalBytes < 1)
            return QStringLiteral("Downloading, ") + megabytes(receivedBytes) + QStringLiteral(" megabytes");
        return QStringLiteral("Downloading, ") + QString::number(percentOf(receivedBytes, totalBytes)) +
               QStringLiteral(" percent");
    case AppActionPhase::idle:
        break;
    }
    return {};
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
    accessibility::installFactory(&accessibleProgressBar);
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
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, qRound(m_value.value_or(0.0) * 100));
        QAccessible::updateAccessibility(&event);
    }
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
    // The bar is named by what runs: "Downloading", "Running installer".
    QString name;
    if (phase == AppActionPhase::downloading)
        name = accessibility::spoken(m_captions.downloadingPrefix);
    else if (phase == AppActionPhase::installing)
        name = accessibility::spoken(m_captions.installing);
    if (name != m_bar->accessibleName())
        m_bar->setAccessibleName(name);
}

void DownloadProgress::showProgress(AppActionPhase phase, qint64 receivedBytes, qint64 totalBytes) {
    setVisible(phase != AppActionPhase::idle);
    setProgress(phase, receivedBytes, totalBytes);
}

std::optional<qreal> DownloadProgress::value() const { return m_bar->value(); }

QString DownloadProgress::caption() const { return m_caption->text(); }

}  // namespace quendra
