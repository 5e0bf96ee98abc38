#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

namespace quendra::test {

// A small HTTP/1.1 server inside the test process for answers the vendor site stand-in cannot
// give: any status with any body and Content-Type, and bodies that never complete.
class TinyHttpServer : public QObject {
    Q_OBJECT
public:
    struct Response {
        enum class Body {
            complete,  // the whole body, then the connection closes
            stall,     // the head and half of the body, then silence
            trickle,   // the head and half of the body, then one byte at every tick, never ending
        };
        int status = 200;
        QByteArray contentType = "application/json";  // no header when empty
        QByteArray body;
        Body mode = Body::complete;
        QList<QByteArray> headers = {};  // more header lines, such as "Set-Cookie: a=b"
    };

    explicit TinyHttpServer(QObject *parent = nullptr);
    ~TinyHttpServer() override;

    // "http://127.0.0.1:PORT", without a trailing slash.
    QString url() const;

    // The answer for a path; unknown paths get 404.
    void setResponse(const QString &path, Response response);
    // A request as it arrived; header names in lower case, in the order sent.
    struct Request {
        QByteArray method;
        QString path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // The header's value (empty when absent).
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    // Paths of the requests seen so far, in order.
    const QStringList &requests() const { return m_requests; }
    // The requests seen so far with their method, headers and body, in order.
    const QList<Request> &received() const { return m_received; }
    // Connections still open (for example stalled bodies the client has not given up).
    int openConnections() const;

    std::chrono::milliseconds trickleInterval{50};

private:
    void serve(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QString, Response> m_responses;
    QStringList m_requests;
    QList<Request> m_received;
    QList<QPointer<QTcpSocket>> m_sockets;
    QHash<QTcpSocket *, QByteArray> m_pending;  // request bytes read so far
};

}  // namespace quendra::test
