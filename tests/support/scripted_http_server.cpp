#include "support/scripted_http_server.h"

#include <QTcpSocket>

#include <stdexcept>

namespace quendra::test {

QByteArray ScriptedHttpServer::Request::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers)
        if (key == name.toLower())
            return value;
    return {};
}

bool ScriptedHttpServer::Request::hasHeader(const QByteArray &name) const {
    for (const auto &pair : headers)
        if (pair.first == name.toLower())
            return true;
    return false;
}

ScriptedHttpServer::ScriptedHttpServer() {
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the scripted HTTP server could not listen");
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

QString ScriptedHttpServer::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void ScriptedHttpServer::serve(QTcpSocket *socket) {
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name == "content-length")
                length = value.toLongLong();
        }
        if (buffer->size() < headEnd + 4 + length)
            return;
        request.body = buffer->mid(headEnd + 4, length);
        buffer->clear();
        m_requests.append(request);

        QByteArray response = "HTTP/1.1 " + QByteArray::number(m_answer.status) + " Scripted\r\n";
        if (!m_answer.contentType.isEmpty())
            response += "Content-Type: " + m_answer.contentType + "\r\n";
        response += "Content-Length: " + QByteArray::number(m_answer.body.size()) + "\r\n";
        response += "Connection: close\r\n\r\n" + m_answer.body;
        socket->write(response);
        socket->disconnectFromHost();
    });
}

}  // namespace quendra::test
