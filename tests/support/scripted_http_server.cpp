#include "support/scripted_http_server.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>

#include <stdexcept>

namespace quendra::test {

ScriptedHttpServer::ScriptedHttpServer(Responder responder)
    : m_server(std::make_unique<QTcpServer>()), m_responder(std::move(responder)) {
    listen();
}

ScriptedHttpServer::ScriptedHttpServer(Responder responder, const QSslConfiguration &tls)
    : m_responder(std::move(responder)) {
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    m_server = std::move(server);
    listen();
}

void ScriptedHttpServer::listen() {
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the scripted HTTP server could not listen");
    // Emitted once a connection is ready to use, after the TLS handshake for a server over TLS.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            m_sockets.append(socket);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            if (socket->bytesAvailable() > 0)
                onReadyRead(socket);
        }
    });
}

QSslConfiguration ScriptedHttpServer::trustedLocalTls() {
    static const QSslConfiguration server = [] {
        QTemporaryDir dir;
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir.filePath("key.pem"), "-out",
                       dir.filePath("cert.pem")});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            throw std::runtime_error("openssl could not make a test certificate");
        QFile keyFile(dir.filePath(QStringLiteral("key.pem")));
        QFile certFile(dir.filePath(QStringLiteral("cert.pem")));
        if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
            throw std::runtime_error("the test certificate could not be read");
        const QSslCertificate certificate(&certFile, QSsl::Pem);
        const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);

        QSslConfiguration clients = QSslConfiguration::defaultConfiguration();
        clients.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(clients);

        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate);
        config.setPrivateKey(key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        return config;
    }();
    return server;
}

ScriptedHttpServer::~ScriptedHttpServer() {
    for (const QPointer<QTcpSocket> &socket : m_sockets) {
        if (socket)
            socket->abort();
    }
}

QString ScriptedHttpServer::url() const {
    const bool tls = qobject_cast<QSslServer *>(m_server.get()) != nullptr;
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_server->serverPort());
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
