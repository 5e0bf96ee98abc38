#include "screens/home/app_icon.h"

#include "models/svg_references.h"
#include "platform/http_client.h"
#include "theme/quendra_theme.h"
#include "widgets/images.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace quendra {

namespace {

// One HTTP client for every icon tile on show; it goes (with its thread) when the last tile
// goes, as when the home screen is left.
std::shared_ptr<QNetworkAccessManager> sharedIconClient() {
    static std::weak_ptr<QNetworkAccessManager> shared;
    std::shared_ptr<QNetworkAccessManager> client = shared.lock();
    if (!client) {
        client.reset(http::newClient().release(), [](QNetworkAccessManager *gone) { gone->deleteLater(); });
        client->setParent(qApp);
        shared = client;
    }
    return client;
}

bool succeeded(QNetworkReply *reply) {
    if (reply->error() != QNetworkReply::NoError)
        return false;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return !status.isValid() || (status.toInt() >= 200 && status.toInt() < 300);
}

}  // namespace

AppIcon::AppIcon(const QString &url, const QString &name, QWidget *parent) : QWidget(parent) {
    setFixedSize(tileSize, tileSize);
    setSource(url, name);
}

AppIcon::~AppIcon() {
    *m_alive = false;
    if (m_reply)
        m_reply->abort();
}

bool AppIcon::isVectorUrl(const QString &url) { return url.endsWith(QStringLiteral(".svg"), Qt::CaseSensitive); }

QString AppIcon::fallbackText(const QString &name) {
    if (name.isEmpty())
        return QStringLiteral("?");
    return QString(name.at(0)).toUpper();
}

bool AppIcon::showsVector() const { return m_svg != nullptr; }
bool AppIcon::showsRaster() const { return !m_image.isNull(); }
bool AppIcon::showsFallback() const { return !showsVector() && !showsRaster(); }

void AppIcon::setSource(const QString &url, const QString &name) {
    if (name != m_name) {
        m_name = name;
        update();
    }
    if (url == m_url && m_generation > 0)
        return;
    m_url = url;
    ++m_generation;
    m_svg.reset();
    m_image = QImage();
    if (m_reply)
        m_reply->abort();
    update();
    // Only web addresses: a file: or UNC address in a catalog must not read a local file.
    if (http::isWebUrl(m_url)) {
        load(m_url, m_generation, m_alive);
    } else if (!m_url.isEmpty()) {
        QTimer::singleShot(0, this, [this, generation = m_generation] {
            if (generation == m_generation)
                Q_EMIT loadFinished(false);
        });
    }
}

QCoro::Task<> AppIcon::load(QString url, quint64 generation, std::shared_ptr<bool> alive) {
    QNetworkRequest request{QUrl(url)};
    if (!m_client)
        m_client = sharedIconClient();
    QNetworkReply *reply = m_client->get(request);
    http::limitBody(reply, http::iconLimit);
    m_reply = reply;
    co_await reply;
    reply->deleteLater();
    // The tile may have gone, or moved on to another URL, while the fetch ran.
    if (!*alive || generation != m_generation)
        co_return;
    m_reply = nullptr;
    bool loaded = false;
    if (succeeded(reply)) {
        const QByteArray body = reply->readAll();
        if (isVectorUrl(url)) {
            // The renderer would open every file the picture names (a Windows share too).
            auto svg = svg::isSelfContained(body) ? std::make_unique<QSvgRenderer>(body) : nullptr;
            if (svg && svg->isValid()) {
                m_svg = std::move(svg);
                loaded = true;
            }
        } else {
            QImage image = decodeImage(body);
            if (!image.isNull()) {
                m_image = std::move(image);
                loaded = true;
            }
        }
    }
    update();
    Q_EMIT loadFinished(loaded);
}

void AppIcon::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, tileSize, tileSize);
    QPainterPath clip;
    clip.addRoundedRect(box, 12, 12);
    painter.setClipPath(clip);
    painter.fillRect(box, QuendraTheme::color(QuendraTheme::surface));

    if (m_svg) {
        // Whole picture visible, centred.
        QSizeF picture = m_svg->viewBoxF().size();
        if (picture.isEmpty())
            picture = m_svg->defaultSize();
        if (picture.isEmpty())
            picture = box.size();
        const QSizeF fitted = picture.scaled(box.size(), Qt::KeepAspectRatio);
        m_svg->render(&painter, QRectF(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted));
        return;
    }
    if (!m_image.isNull()) {
        // Covers the tile, cropped, centred.
        const QSizeF covered = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(box.center() - QPointF(covered.width() / 2, covered.height() / 2), covered), m_image);
        return;
    }
    QFont font = QuendraTheme::body();
    font.setPixelSize(22);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(QuendraTheme::color(QuendraTheme::accent));
    painter.drawText(box, Qt::AlignCenter, fallbackText(m_name));
}

}  // namespace quendra
