#pragma once

#include "core/errors.h"
#include "platform/machine.h"

#include <functional>
#include <optional>

namespace quendra::test {

// The real machine, except that starting the updated hub and ending the program are only
// recorded, and "reg"/"powershell" can be made to fail to start for chosen arguments (as they
// do where a policy blocks them).
class RecordingMachine final : public Machine {
public:
    QCoro::Task<ProcessOutput> run(QString program, QStringList arguments) override {
        if (failRun && failRun(program, arguments))
            throw ProcessError(QStringLiteral("Could not start %1: the program is missing.").arg(program), program);
        co_return co_await m_real->run(std::move(program), std::move(arguments));
    }
    QCoro::Task<int> execute(QString path, QStringList arguments) override {
        return m_real->execute(std::move(path), std::move(arguments));
    }
    bool startDetached(const QString &path) override {
        started << path;
        return true;
    }
    void exitProcess(int code) override { exitCode = code; }
    std::optional<QString> environmentVariable(const QString &name) const override {
        return m_real->environmentVariable(name);
    }
    bool directoryExists(const QString &path) const override { return m_real->directoryExists(path); }
    bool fileExists(const QString &path) const override { return m_real->fileExists(path); }

    std::function<bool(const QString &program, const QStringList &arguments)> failRun;
    QStringList started;
    std::optional<int> exitCode;

private:
    std::shared_ptr<Machine> m_real = systemMachine();
};

}  // namespace quendra::test
