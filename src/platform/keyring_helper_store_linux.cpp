#include "platform/keyring_helper_store_linux.h"

#include "platform/keyring_helper_protocol.h"
#include "platform/machine.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <qcoro/qcoroprocess.h>

#include <cstring>

#include <signal.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace quendra {

namespace protocol = keyring_helper;
using Operation = CredentialStoreError::Operation;

namespace {

QString commandFor(Operation operation) {
    switch (operation) {
    case Operation::Read:
        return QStringLiteral("read");
    case Operation::Write:
        return QStringLiteral("write");
    case Operation::Remove:
        return QStringLiteral("remove");
    }
    return {};
}

}  // namespace

KeyringHelperCredentialStore::KeyringHelperCredentialStore(QString program, QString service)
    : m_program(std::move(program)), m_service(std::move(service)) {}

QString KeyringHelperCredentialStore::besideExecutable() {
    return QCoreApplication::applicationDirPath() + u'/' + QLatin1String(protocol::programName);
}

QCoro::Task<std::optional<QString>> KeyringHelperCredentialStore::read(QString name) {
    // Nothing of the store object is used once the child runs: a read left unawaited may outlive it.
    const QString program = QDir::toNativeSeparators(m_program);
    const std::optional<QByteArray> answer = co_await run(Operation::Read, std::move(name), std::nullopt);
    if (!answer)
        co_return std::nullopt;
    std::optional<QString> secret = protocol::fromStrictUtf8(*answer);
    if (!secret)
        throw CredentialStoreError::of(
            Operation::Read, QStringLiteral("its helper program %1 answered with a secret that is not UTF-8 text").arg(program));
    co_return secret;
}

QCoro::Task<> KeyringHelperCredentialStore::write(QString name, QString secret) {
    co_await run(Operation::Write, std::move(name), secret.toUtf8());
}

QCoro::Task<> KeyringHelperCredentialStore::remove(QString name) { co_await run(Operation::Remove, std::move(name), std::nullopt); }

QCoro::Task<std::optional<QByteArray>> KeyringHelperCredentialStore::run(Operation operation, QString name,
                                                                         std::optional<QByteArray> input) {
    const QString program = QDir::toNativeSeparators(m_program);
    const auto failure = [&](const QString &reason) { return CredentialStoreError::of(operation, reason); };

    QProcess process;
    process.setProgram(m_program);
    process.setArguments({commandFor(operation), m_service, name});
    if (!input)
        process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_LINUX
    // The child goes with this process: an operation left waiting (say, for the user to unlock
    // the keyring) must not outlive the hub.
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
    });
#endif

    if (!co_await startAndWait(process, QIODevice::ReadWrite))
        throw failure(QStringLiteral("its helper program %1 could not be started (%2)").arg(program, process.errorString()));
    if (input) {
        process.write(*input);
        process.closeWriteChannel();
    }
    while (process.state() != QProcess::NotRunning)
        co_await qCoro(process).waitForFinished(std::chrono::milliseconds(-1));

    if (process.exitStatus() == QProcess::CrashExit) {
        const int signal = process.exitCode();
        throw failure(QStringLiteral("its helper program %1 was ended by signal %2 (%3)")
                          .arg(program, QString::number(signal), QString::fromLocal8Bit(strsignal(signal))));
    }
    const QByteArray answer = process.readAllStandardOutput();
    switch (process.exitCode()) {
    case protocol::exitDone:
        if (operation != Operation::Read && !answer.isEmpty())
            break;
        co_return answer;
    case protocol::exitNotFound:
        if (operation != Operation::Read || !answer.isEmpty())
            break;
        co_return std::nullopt;
    case protocol::exitStoreFailed:
        if (std::optional<QString> reason = protocol::fromStrictUtf8(process.readAllStandardError()))
            throw failure(*reason);
        throw failure(QStringLiteral("its helper program %1 gave a reason that is not UTF-8 text").arg(program));
    default:
        throw failure(QStringLiteral("its helper program %1 ended with exit code %2, which it never gives")
                          .arg(program, QString::number(process.exitCode())));
    }
    throw failure(QStringLiteral("its helper program %1 gave an answer it never gives (exit code %2 with %3 bytes of output)")
                      .arg(program, QString::number(process.exitCode()), QString::number(answer.size())));
}

}  // namespace quendra
