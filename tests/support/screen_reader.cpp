#include "support/screen_reader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>

namespace quendra::test {

namespace {

QJsonObject scoped(QJsonObject request, const QString &withinRole, const QString &withinName) {
    if (!withinRole.isEmpty())
        request.insert(QStringLiteral("within"), QJsonObject{{"role", withinRole}, {"name", withinName}});
    return request;
}

QString outcome(const QJsonObject &answer) {
    if (answer.value(QStringLiteral("ok")).toBool())
        return {};
    const QString error = answer.value(QStringLiteral("error")).toString();
    return error.isEmpty() ? QStringLiteral("the action was refused") : error;
}

}  // namespace

ScreenReader::ScreenReader(std::chrono::milliseconds timeout) : m_process(std::make_unique<QProcess>()) {
    m_process->setProgram(QStringLiteral(QUENDRA_SOURCE_DIR "/tests/support/screen_reader.py"));
    m_process->setArguments({QString::number(QCoreApplication::applicationPid())});
    m_process->start();
    const std::optional<QJsonObject> hello = readAnswer(timeout);
    m_ready = hello && hello->value(QStringLiteral("ready")).toBool();
    if (!m_ready && m_error.isEmpty())
        m_error = hello ? hello->value(QStringLiteral("error")).toString() : QStringLiteral("no answer");
}

ScreenReader::~ScreenReader() {
    if (m_process->state() == QProcess::Running) {
        m_process->write("{\"op\": \"quit\"}\n");
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(5000))
            m_process->kill();
        m_process->waitForFinished(5000);
    }
}

std::optional<QJsonObject> ScreenReader::readAnswer(std::chrono::milliseconds timeout) {
    // The event loop runs while waiting: this process answers the client's questions from it.
    QDeadlineTimer deadline(timeout);
    while (!m_pending.contains('\n')) {
        if (deadline.hasExpired() || m_process->state() == QProcess::NotRunning) {
            m_error = QString::fromUtf8(m_process->readAllStandardError()).trimmed();
            if (m_error.isEmpty())
                m_error = deadline.hasExpired() ? QStringLiteral("no answer in time") : QStringLiteral("the client ended");
            return std::nullopt;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        m_pending += m_process->readAllStandardOutput();
    }
    const qsizetype end = m_pending.indexOf('\n');
    const QByteArray line = m_pending.left(end);
    m_pending.remove(0, end + 1);
    return QJsonDocument::fromJson(line).object();
}

QJsonObject ScreenReader::ask(const QJsonObject &request, std::chrono::milliseconds timeout) {
    if (!m_ready)
        return {{"error", QStringLiteral("the screen reader is not running: ") + m_error}};
    m_process->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    const std::optional<QJsonObject> answer = readAnswer(timeout);
    if (!answer)
        return {{"error", m_error}};
    return *answer;
}

QJsonArray ScreenReader::tree(const QString &withinRole, const QString &withinName) {
    return ask(scoped({{"op", "tree"}}, withinRole, withinName)).value(QStringLiteral("nodes")).toArray();
}

QString ScreenReader::act(const QString &role, const QString &name, const QString &action, const QString &withinRole,
                          const QString &withinName) {
    return outcome(ask(scoped({{"op", "act"}, {"role", role}, {"name", name}, {"action", action}}, withinRole, withinName)));
}

QString ScreenReader::type(const QString &role, const QString &name, const QString &text) {
    return outcome(ask({{"op", "type"}, {"role", role}, {"name", name}, {"text", text}}));
}

QJsonArray ScreenReader::takeEvents() { return ask({{"op", "events"}}).value(QStringLiteral("events")).toArray(); }

}  // namespace quendra::test
