#include "support/vendor_site.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>

#include <stdexcept>

namespace quendra::test {

VendorSite::VendorSite() : VendorSite(Options{}) {}

VendorSite::VendorSite(Options options) { start(std::move(options)); }

VendorSite::~VendorSite() { stop(); }

void VendorSite::stop() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

QString VendorSite::sourceDir() { return QStringLiteral(QUENDRA_SOURCE_DIR "/vendor-site"); }

void VendorSite::start(Options options) {
    m_contentDir = options.contentDir.isEmpty() ? m_ownContent.path() : options.contentDir;
    m_logFile = m_dataDir.path() + QStringLiteral("/requests.log");
    m_answersFile = m_dataDir.path() + QStringLiteral("/answers.log");
    m_transferLog = m_dataDir.path() + QStringLiteral("/transfers.log");
    QStringList args{sourceDir() + QStringLiteral("/src/server.js"),
                     QStringLiteral("--port"), QString::number(options.port),
                     QStringLiteral("--content"), m_contentDir,
                     QStringLiteral("--data"), m_dataDir.path()};
    if (options.rate > 0)
        args << QStringLiteral("--rate") << QString::number(options.rate);
    if (!options.host.isEmpty())
        args << QStringLiteral("--host") << options.host;
    if (options.logRequests)
        args << QStringLiteral("--log") << m_logFile << QStringLiteral("--answers") << m_answersFile
             << QStringLiteral("--transfer-log") << m_transferLog;

    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &pair : options.extraEnvironment) {
        const qsizetype eq = pair.indexOf(u'=');
        env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral("node"), args);
    if (!m_process->waitForStarted(10000))
        throw std::runtime_error("could not start node for the vendor site stand-in");

    static const QRegularExpression ready(QStringLiteral(R"(vendor-site listening on (http://\S+))"));
    QByteArray seen;
    while (m_url.isEmpty()) {
        if (!m_process->waitForReadyRead(15000))
            throw std::runtime_error(("vendor site stand-in did not start: " + seen).constData());
        seen += m_process->readAllStandardOutput();
        const auto match = ready.match(QString::fromUtf8(seen));
        if (match.hasMatch())
            m_url = match.captured(1);
    }
    // Keep reading its console so the pipe never fills up.
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(),
                     [p = m_process.get()] { p->readAllStandardOutput(); });
}

namespace {

QStringList linesOf(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace

QStringList VendorSite::requests() const { return linesOf(m_logFile); }

QStringList VendorSite::answers() const { return linesOf(m_answersFile); }

QStringList VendorSite::transfers() const { return linesOf(m_transferLog); }

QString VendorSite::latestCodeFor(const QString &email) const {
    // The site writes the address lower-cased and trimmed; the file name carries only a hash of it.
    const QString toLine = QStringLiteral("To: ") + email.trimmed().toLower();
    static const QRegularExpression codeLine(QStringLiteral(R"(^Code: (\d{6})$)"),
                                             QRegularExpression::MultilineOption);
    QDir outbox(outboxDir());
    // Names start with the send time, so the last match in name order is the newest mail.
    const QStringList mails = outbox.entryList(QDir::Files, QDir::Name);
    for (auto it = mails.crbegin(); it != mails.crend(); ++it) {
        QFile file(outbox.filePath(*it));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        if (!text.split(u'\n').contains(toLine))
            continue;
        const auto match = codeLine.match(text);
        if (match.hasMatch())
            return match.captured(1);
    }
    return {};
}

void VendorSite::writeFile(const QString &relativePath, const QByteArray &content) const {
    const QString path = m_contentDir + u'/' + relativePath;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("could not write a vendor site file");
}

QString winemuBinDir() { return QStringLiteral(QUENDRA_WINEMU_BIN_DIR); }

QString networkAddress() {
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() && !address.isLinkLocal())
            return address.toString();
    }
    return {};
}

}  // namespace quendra::test
