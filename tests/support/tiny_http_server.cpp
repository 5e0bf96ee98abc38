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

QByteArray TinyHttpServer::Request::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers)
        if (key == name.toLower())
            return value;
    return {};
}

bool TinyHttpServer::Request::hasHeader(const QByteArray &name) const {
    for (const auto &header : headers)
        if (header.first == name.toLower())
            return true;
    return false;
}

void TinyHttpServer::serve(QTcpSocket *socket) {
    QByteArray &seen = m_pending[socket];
    seen += socket->readAll();
    const qsizetype headEnd = seen.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    Request request;
    const QList<QByteArray> lines = seen.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = QString::fromLatin1(requestLine.value(1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    // Answer once the whole body is in.
    const qsizetype bodyLength = request.header("Content-Length").toLongLong();
    if (seen.size() < headEnd + 4 + bodyLength)
        return;
    request.body = seen.mid(headEnd + 4, bodyLength);
    seen.clear();
    const QString path = request.path;
    m_requests.append(path);
    m_received.append(std::move(request));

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
    for (const QByteArray &header : response.headers)
        head += header + "\r\n";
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
