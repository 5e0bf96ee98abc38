#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace quendra::test {

// The vendor site stand-in (vendor-site/) running as a child process on a free loopback port,
// serving a content folder of the test's own and keeping its accounts in a fresh data folder.
class VendorSite {
public:
    struct Options {
        QString contentDir;     // served as the site's files; empty: an empty folder
        qint64 rate = 0;        // bytes per second for every body; 0 = unthrottled
        bool logRequests = true;
        QStringList extraEnvironment;  // NAME=VALUE pairs for the server process
        quint16 port = 0;              // 0: a free one
        QString host;                  // the address to listen on; empty: 127.0.0.1
    };

    VendorSite();
    explicit VendorSite(Options options);
    ~VendorSite();

    VendorSite(const VendorSite &) = delete;
    VendorSite &operator=(const VendorSite &) = delete;

    // "http://HOST:PORT" (127.0.0.1 unless another host was asked for), without a trailing slash.
    QString url() const { return m_url; }
    QString contentDir() const { return m_contentDir; }
    QString dataDir() const { return m_dataDir.path(); }
    QString outboxDir() const { return m_dataDir.path() + QStringLiteral("/outbox"); }

    // Lines "METHOD URL" of every request the server has seen so far; a request that carried a
    // Cookie, Range or If-Range header has a TAB and "NAME: VALUE" after that for each.
    QStringList requests() const;
    // Lines "METHOD URL", a TAB and how each request ended: the status of an answer sent in full,
    // or "unfinished" when the answer never ended (the client went away first, or a route cut the
    // body short). A line is written once the server is done with the request's connection.
    QStringList answers() const;
    // Lines "STATUS PATH FIRST SENT" of every GET body sent so far, once it has ended: its status,
    // path, the offset of its first byte in the file and the bytes written.
    QStringList transfers() const;
    // The code of the newest mail in the outbox whose "To:" line is `email` (empty when none).
    QString latestCodeFor(const QString &email) const;

    // Ends the server: from now on nothing listens at url().
    void stop();

    // Writes a file under the content folder (creating folders).
    void writeFile(const QString &relativePath, const QByteArray &content) const;

    // Path of the stand-in's source folder.
    static QString sourceDir();

private:
    void start(Options options);

    QTemporaryDir m_ownContent;
    QTemporaryDir m_dataDir;
    QString m_contentDir;
    QString m_logFile;
    QString m_answersFile;
    QString m_transferLog;
    QString m_url;
    std::unique_ptr<QProcess> m_process;
};

// An IPv4 address of this machine other than a loopback one, for a stand-in reached as over the
// network (plain http to it counts as insecure); empty when the machine has none.
QString networkAddress();

// The folder holding the built Windows stand-ins (reg, powershell, installer maker).
QString winemuBinDir();

}  // namespace quendra::test
