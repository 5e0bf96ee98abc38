#include "support/scripted_http_server.h"

#include <stdexcept>

namespace quendra::test {

ScriptedHttpServer::ScriptedHttpServer(Responder responder) : m_responder(std::move(responder)) {
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the scripted HTTP server could not listen");
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_sockets.append(socket);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        }
    });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    for (const QPointer<QTcpSocket> &socket : m_sockets) {
        if (socket)
            socket->abort();
    }
}

QString ScriptedHttpServer::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void ScriptedHttpServer::writeHead(QTcpSocket *socket, int status, const QList<QByteArray> &headers) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    for (const QByteArray &header : headers)
        head += header + "\r\n";
    head += "\r\n";
    socket->write(head);
}

void ScriptedHttpServer::onReadyRead(QTcpSocket *socket) {
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("buffer", buffer.mid(end + 4));
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    Request request{requestLine.value(0), requestLine.value(1)};
    m_requests << QString::fromLatin1(request.method + ' ' + request.path);
    m_responder(request, socket);
}

}  // namespace quendra::test
