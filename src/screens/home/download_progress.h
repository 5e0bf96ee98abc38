#pragma once

#include "models/install_state.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVariantAnimation;

namespace quendra {

// The captions of a progress block: one for a running installer, a prefix for a download.
struct ProgressCaptions {
    QString installing;
    QString downloadingPrefix;  // ends in "… "

    static ProgressCaptions appDownload();  // under an app card
    static ProgressCaptions selfUpdate();   // in the self-update banner
};

namespace detail {

// The caption under a running download: megabytes received (and the share of the total when
// a size is known, rounded half away from zero and clamped to 0..100).
QString downloadLabel(const QString &prefix, qint64 receivedBytes, qint64 totalBytes);
// The bar's fill 0..1; nullopt while its extent is unknown (indeterminate).
std::optional<qreal> progressValue(AppActionPhase phase, qint64 receivedBytes, qint64 totalBytes);
QString progressCaption(const ProgressCaptions &captions, AppActionPhase phase, qint64 receivedBytes,
                        qint64 totalBytes);
// What a screen reader says for a running action: "Downloading, 45 percent", "Downloading,
// 3.4 megabytes" while the size is unknown, "Installing" while the installer runs; nothing while
// idle.
QString spokenProgress(AppActionPhase phase, qint64 receivedBytes, qint64 totalBytes);

}  // namespace detail

// A 6 px bar with corners of radius 4: accent over a 0xFF2A2A2A track, or a moving stretch of
// accent while indeterminate.
// Screen readers read it as a progress bar with its value in percent (none while
// indeterminate).
class LinearProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit LinearProgressBar(QWidget *parent = nullptr);

    void setValue(std::optional<qreal> value);
    std::optional<qreal> value() const { return m_value; }

    QSize sizeHint() const override { return QSize(120, 6); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void syncAnimation();

    std::optional<qreal> m_value = 0.0;
    QVariantAnimation *m_motion = nullptr;
};

// The progress block of a download or a running installer, `topMargin` pixels under the piece
// above it.
class DownloadProgress : public QWidget {
    Q_OBJECT
public:
    explicit DownloadProgress(ProgressCaptions captions, int topMargin = 0, QWidget *parent = nullptr);

    void setProgress(AppActionPhase phase, qint64 receivedBytes, qint64 totalBytes);
    // The progress of a running action; hidden while none runs.
    void showProgress(AppActionPhase phase, qint64 receivedBytes, qint64 totalBytes);
    std::optional<qreal> value() const;
    QString caption() const;
    LinearProgressBar *bar() const { return m_bar; }

private:
    ProgressCaptions m_captions;
    LinearProgressBar *m_bar = nullptr;
    QLabel *m_caption = nullptr;
};

}  // namespace quendra
