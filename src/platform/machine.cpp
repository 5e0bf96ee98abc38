#include "platform/machine.h"

#include "core/errors.h"
#include "platform/program_output.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorotimer.h>

namespace quendra {

namespace {

QCoro::Task<bool> startProcess(QProcess &process, const QString &program, const QStringList &arguments) {
    process.setProgram(program);
    process.setArguments(arguments);
    return startAndWait(process, QIODevice::ReadOnly);
}

class SystemMachine final : public Machine {
public:
    explicit SystemMachine(std::chrono::milliseconds runTimeLimit) : m_runTimeLimit(runTimeLimit) {}

    QCoro::Task<ProcessOutput> run(QString program, QStringList arguments) override {
        QProcess process;
        process.setStandardErrorFile(QProcess::nullDevice());
        const bool started = co_await startProcess(process, program, arguments);
        if (!started)
            throw ProcessError(QStringLiteral("Could not start %1: %2").arg(program, process.errorString()), program);
        const bool finished = co_await qCoro(process).waitForFinished(m_runTimeLimit);
        if (!finished && process.state() != QProcess::NotRunning) {
            // A probe that hangs must not hold up whoever waits for it.
            process.kill();
            co_await qCoro(process).waitForFinished(-1);
            co_return ProcessOutput{-1, QString(), true};
        }
        const QByteArray output = process.readAllStandardOutput();
        const int exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        co_return ProcessOutput{exitCode, platform::decodeProgramOutput(output)};
    }

    QCoro::Task<int> execute(QString path, QStringList arguments) override {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        const QString program = localPath(path);
        const bool started = co_await startProcess(process, program, arguments);
        if (!started)
            throw ProcessError(QStringLiteral("Could not start %1: %2").arg(path, process.errorString()), path);
        co_await qCoro(process).waitForFinished(-1);
        if (process.exitStatus() != QProcess::NormalExit)
            throw ProcessError(QStringLiteral("%1 ended abnormally.").arg(path), path);
        co_return process.exitCode();
    }

    bool startDetached(const QString &path) override {
        return QProcess::startDetached(localPath(path), {});
    }

    void exitProcess(int code) override {
        QCoreApplication::exit(code);
    }

    std::optional<QString> environmentVariable(const QString &name) const override {
        // QProcessEnvironment compares names without regard to case on Windows.
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!env.contains(name))
            return std::nullopt;
        return env.value(name);
    }

    bool directoryExists(const QString &path) const override {
        return QFileInfo(localPath(path)).isDir();
    }

    bool fileExists(const QString &path) const override {
        return QFileInfo(localPath(path)).isFile();
    }

private:
    std::chrono::milliseconds m_runTimeLimit;
};

}  // namespace

std::shared_ptr<Machine> systemMachine() {
    static const std::shared_ptr<Machine> machine = std::make_shared<SystemMachine>(defaultRunTimeLimit);
    return machine;
}

std::shared_ptr<Machine> systemMachine(std::chrono::milliseconds runTimeLimit) {
    return std::make_shared<SystemMachine>(runTimeLimit);
}

QCoro::Task<bool> startAndWait(QProcess &process, QIODevice::OpenMode mode) {
    bool started = false;
    bool failed = false;
    QTimer wake;
    wake.setSingleShot(true);
    QObject::connect(&process, &QProcess::started, &wake, [&] {
        started = true;
        wake.start(0);
    });
    QObject::connect(&process, &QProcess::errorOccurred, &wake, [&](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        failed = true;
        wake.start(0);
    });
    process.start(mode);
    while (!started && !failed) {
        wake.start(std::chrono::minutes(1));
        co_await wake;
    }
    co_return started;
}

QString localPath(const QString &path) {
#ifdef Q_OS_WIN
    return path;
#else
    QString local = path;
    local.replace(u'\\', u'/');
    return local;
#endif
}

}  // namespace quendra
