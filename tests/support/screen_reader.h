#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <chrono>
#include <memory>

namespace quendra::test {

// A screen reader's view of this very process over the accessibility bus: the AT-SPI client
// tests/support/screen_reader.py as a child process, asked one request at a time while this
// process's event loop keeps running (the bus's questions are answered from it). Needs a
// display, a session bus and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
class ScreenReader {
public:
    // Starts the client and waits until it has found this process on the bus.
    explicit ScreenReader(std::chrono::milliseconds timeout = std::chrono::seconds(90));
    ~ScreenReader();

    ScreenReader(const ScreenReader &) = delete;
    ScreenReader &operator=(const ScreenReader &) = delete;

    bool isReady() const { return m_ready; }
    // Why the client is not ready, or what it last said on standard error.
    QString error() const { return m_error; }

    // One request and its answer; an answer {"error": ...} when the client fails to give one.
    QJsonObject ask(const QJsonObject &request, std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Every showing object (inside the object with role `withinRole` and name `withinName`).
    QJsonArray tree(const QString &withinRole = {}, const QString &withinName = {});
    // Runs an action of an object; empty on success, else why not.
    QString act(const QString &role, const QString &name, const QString &action, const QString &withinRole = {},
                const QString &withinName = {});
    QString type(const QString &role, const QString &name, const QString &text);
    // What was announced since the last call: {"event", "role", "name"} objects.
    QJsonArray takeEvents();

private:
    std::optional<QJsonObject> readAnswer(std::chrono::milliseconds timeout);

    std::unique_ptr<QProcess> m_process;
    QByteArray m_pending;
    bool m_ready = false;
    QString m_error;
};

}  // namespace quendra::test
