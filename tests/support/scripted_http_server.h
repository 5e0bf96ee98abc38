#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace quendra::test {

// A tiny HTTP/1.1 server inside the test process for answers the vendor site stand-in cannot
// give: an answer that never comes, a connection cut in the middle of a body. Each request is
// handed to the responder together with its socket; the responder writes whatever it likes.
class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
    };
    using Responder = std::function<void(const Request &, QTcpSocket *)>;

    explicit ScriptedHttpServer(Responder responder);
    // The same over TLS, with `tls` as the server's configuration (see trustedLocalTls()).
    ScriptedHttpServer(Responder responder, const QSslConfiguration &tls);
    ~ScriptedHttpServer() override;

    // "http://127.0.0.1:PORT", or https for a server over TLS
    QString url() const;
    // "METHOD PATH" of every request seen so far.
    QStringList requests() const { return m_requests; }

    // Writes a response head (status line, the given headers, blank line).
    static void writeHead(QTcpSocket *socket, int status, const QList<QByteArray> &headers);

    // A server configuration with a certificate for 127.0.0.1, made once per process with the
    // openssl command; from the first call on, every client in the process trusts it.
    static QSslConfiguration trustedLocalTls();

private:
    void onReadyRead(QTcpSocket *socket);

    void listen();

    std::unique_ptr<QTcpServer> m_server;
    Responder m_responder;
    QStringList m_requests;
    QList<QPointer<QTcpSocket>> m_sockets;
};

}  // namespace quendra::test
