#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace quendra::test {

// A minimal HTTP/1.1 server on a free loopback port for answers the vendor site stand-in does
// not give. Every request gets the same scripted answer and closes its connection; the
// requests are recorded for inspection.
class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        QByteArray contentType = "application/json";  // empty: no Content-Type header
        QByteArray body;
    };

    struct Request {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case, in order
        QByteArray body;

        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    ScriptedHttpServer();

    QString url() const;
    void setAnswer(Answer answer) { m_answer = std::move(answer); }
    const QList<Request> &requests() const { return m_requests; }

private:
    void serve(QTcpSocket *socket);

    QTcpServer m_server;
    Answer m_answer;
    QList<Request> m_requests;
};

}  // namespace quendra::test
