#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QSvgRenderer;

namespace quendra {

// The 56 x 56 icon tile of an app card: the entry's icon fetched over HTTP(S), an SVG picture
// when the URL ends with ".svg" and a raster image otherwise, or the first letter of the name
// while there is none. An SVG picture (also one told by its bytes) is drawn only when it refers
// to nothing outside itself.
class AppIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int tileSize = 56;

    AppIcon(const QString &url, const QString &name, QWidget *parent = nullptr);
    ~AppIcon() override;

    // Fetches again only when the URL changes.
    void setSource(const QString &url, const QString &name);

    // True when the URL names an SVG picture (exact, case-sensitive test on the whole URL).
    static bool isVectorUrl(const QString &url);
    // The letter tile's text: the first character of the name upper-cased, "?" for no name.
    static QString fallbackText(const QString &name);

    const QString &url() const { return m_url; }
    bool showsFallback() const;
    bool showsVector() const;
    bool showsRaster() const;

    QSize sizeHint() const override { return QSize(tileSize, tileSize); }

    // The HTTP client the tiles share, once this one has fetched.
    QNetworkAccessManager *httpClient() const { return m_client.get(); }

Q_SIGNALS:
    // A fetch ended, with a picture on show or not.
    void loadFinished(bool loaded);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> load(QString url, quint64 generation, std::shared_ptr<bool> alive);

    // Declared first so that it goes last, after any fetch has been stopped.
    std::shared_ptr<QNetworkAccessManager> m_client;
    QString m_url;
    QString m_name;
    QImage m_image;
    std::unique_ptr<QSvgRenderer> m_svg;
    quint64 m_generation = 0;
    QPointer<QNetworkReply> m_reply;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace quendra
