#pragma once

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QProcess;

namespace quendra {

struct ProcessOutput {
    int exitCode = 0;
    QString standardOutput;
    // The program was still running at the time limit and was killed (exit code -1).
    bool timedOut = false;
};

// The hub's only contact with the machine it runs on: programs, environment and files.
// Services receive one through their constructor; tests hand in the real one (with the
// Windows stand-ins on PATH) or a fake.
class Machine {
public:
    virtual ~Machine() = default;

    // Runs a program found on the search path with each list item as one argument, waits for
    // it and gives its exit code and standard output (decoded as console programs write it, see
    // platform::decodeProgramOutput; standard error is dropped). A program that cannot be
    // started is a ProcessError. A program still running after the machine's time limit is
    // killed, reaped and counts as exit code -1 with timedOut set; one that crashed counts as
    // exit code -1 too.
    virtual QCoro::Task<ProcessOutput> run(QString program, QStringList arguments) = 0;

    // Runs a program given by its full path and waits for its exit code; its output is not
    // used. A program that cannot be started is a ProcessError everywhere.
    virtual QCoro::Task<int> execute(QString path, QStringList arguments) = 0;

    // Starts a program detached, without arguments: not waited for and not ended with the hub.
    virtual bool startDetached(const QString &path) = 0;

    // Ends the running program with an exit code.
    virtual void exitProcess(int code) = 0;

    // The value of an environment variable, nullopt when unset. Names match without regard
    // to letter case on Windows.
    virtual std::optional<QString> environmentVariable(const QString &name) const = 0;

    // Paths use "\" or "/" as separators on every system.
    virtual bool directoryExists(const QString &path) const = 0;
    virtual bool fileExists(const QString &path) const = 0;
};

// How long a program started by Machine::run may take before it is killed.
inline constexpr std::chrono::milliseconds defaultRunTimeLimit = std::chrono::seconds(30);

// The machine the hub runs on.
std::shared_ptr<Machine> systemMachine();
// The same machine with another time limit for Machine::run.
std::shared_ptr<Machine> systemMachine(std::chrono::milliseconds runTimeLimit);

// A path written with Windows separators, in the form the local file system takes.
QString localPath(const QString &path);

// Starts `process` (its program and arguments set) in `mode` and waits until it runs or has
// failed to start; true when it runs (or has already ended). QCoro's own start() never resumes
// for a program that cannot be started, and a coroutine handler of QProcess's started() or
// stateChanged() binds their private tag argument to a null reference.
QCoro::Task<bool> startAndWait(QProcess &process, QIODevice::OpenMode mode);

}  // namespace quendra
