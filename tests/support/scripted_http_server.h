#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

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
    ~ScriptedHttpServer() override;

    // "http://127.0.0.1:PORT"
    QString url() const;
    // "METHOD PATH" of every request seen so far.
    QStringList requests() const { return m_requests; }

    // Writes a response head (status line, the given headers, blank line).
    static void writeHead(QTcpSocket *socket, int status, const QList<QByteArray> &headers);

private:
    void onReadyRead(QTcpSocket *socket);

    QTcpServer m_server;
    Responder m_responder;
    QStringList m_requests;
    QList<QPointer<QTcpSocket>> m_sockets;
};

}  // namespace quendra::test
