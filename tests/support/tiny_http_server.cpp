#include "support/tiny_http_server.h"

#include <stdexcept>

namespace quendra::test {

TinyHttpServer::TinyHttpServer(QObject *parent) : QObject(parent) {
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the in-process HTTP server cannot listen");
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_sockets.append(socket);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_pending.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

TinyHttpServer::~TinyHttpServer() {
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets))
        delete socket.data();
}

QString TinyHttpServer::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void TinyHttpServer::setResponse(const QString &path, Response response) {
    m_responses.insert(path, std::move(response));
}

int TinyHttpServer::openConnections() const {
    int open = 0;
    for (const QPointer<QTcpSocket> &socket : m_sockets)
        open += socket && socket->state() == QAbstractSocket::ConnectedState;
    return open;
}

void TinyHttpServer::serve(QTcpSocket *socket) {
    QByteArray &seen = m_pending[socket];
    seen += socket->readAll();
    if (!seen.contains("\r\n\r\n"))
        return;
    const QList<QByteArray> requestLine = seen.left(seen.indexOf("\r\n")).split(' ');
    seen.clear();
    const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QString();
    m_requests.append(path);

    Response response;
    if (const auto it = m_responses.constFind(path); it != m_responses.constEnd()) {
        response = *it;
    } else {
        response.status = 404;
        response.body = "{\"error\":\"Not found.\"}";
    }

    const bool endless = response.mode != Response::Body::complete;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    if (!response.contentType.isEmpty())
        head += "Content-Type: " + response.contentType + "\r\n";
    const qint64 length = endless ? qint64(response.body.size()) + 1000000 : response.body.size();
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += endless ? "\r\n" : "Connection: close\r\n\r\n";
    socket->write(head);

    if (!endless) {
        socket->write(response.body);
        socket->disconnectFromHost();
        return;
    }
    socket->write(response.body.left(response.body.size() / 2));
    if (response.mode == Response::Body::trickle) {
        auto *tick = new QTimer(socket);
        connect(tick, &QTimer::timeout, socket, [socket] { socket->write(" "); });
        tick->start(trickleInterval);
    }
}

}  // namespace quendra::test
