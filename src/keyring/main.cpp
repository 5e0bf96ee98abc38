// quendra-core-keyring: runs one operation of the secret store for the hub, in a process of its
// own. On Linux the store's client (libsecret with GLib, GIO and libgcrypt) stays resident for
// the life of any process that loads it; here it lives only as long as the operation.

#include "platform/credential_store.h"
#include "platform/keyring_helper_protocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

using namespace quendra;
namespace protocol = quendra::keyring_helper;

namespace {

struct Outcome {
    int exitCode = protocol::exitDone;
    QByteArray answer;
    QByteArray reason;
};

// Writes all of `bytes`, across short writes and interruptions.
void writeAll(int fd, const QByteArray &bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        done += written;
    }
}

QCoro::Task<Outcome> perform(QString operation, QString service, QString name, std::optional<QString> secret) {
    KeychainCredentialStore store(std::move(service));
    Outcome outcome;
    try {
        if (operation == QLatin1String("read")) {
            const std::optional<QString> found = co_await store.read(std::move(name));
            if (found)
                outcome.answer = found->toUtf8();
            else
                outcome.exitCode = protocol::exitNotFound;
        } else if (operation == QLatin1String("write")) {
            co_await store.write(std::move(name), std::move(*secret));
        } else {
            co_await store.remove(std::move(name));
        }
    } catch (const CredentialStoreError &error) {
        outcome.exitCode = protocol::exitStoreFailed;
        outcome.reason = error.reason().toUtf8();
    }
    co_return outcome;
}

}  // namespace

int main(int argc, char **argv) {
    // The answer and the reason go out on descriptors of their own; whatever Qt, GLib or the
    // store's libraries would print goes nowhere, so the hub reads nothing but the answer.
    const int answerFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int reasonFd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (answerFd < 0 || reasonFd < 0 || nowhere < 0 || dup2(nowhere, STDOUT_FILENO) < 0 || dup2(nowhere, STDERR_FILENO) < 0)
        return protocol::exitStoreFailed;

    // Taken before Qt sees them: QCoreApplication removes the arguments it knows from argv.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const QStringList operations{QStringLiteral("read"), QStringLiteral("write"), QStringLiteral("remove")};
    if (arguments.size() != 3 || !operations.contains(arguments[0])) {
        writeAll(reasonFd, QByteArray("usage: ") + protocol::programName + " read|write|remove SERVICE NAME\n");
        return protocol::exitUsage;
    }

    std::optional<QString> secret;
    if (arguments[0] == QLatin1String("write")) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly)) {
            writeAll(reasonFd, "the secret could not be read from standard input");
            return protocol::exitStoreFailed;
        }
        secret = protocol::fromStrictUtf8(input.readAll());
        if (!secret) {
            writeAll(reasonFd, "the secret is not UTF-8 text");
            return protocol::exitStoreFailed;
        }
    }

    QCoreApplication app(argc, argv);
    const Outcome outcome = QCoro::waitFor(perform(arguments[0], arguments[1], arguments[2], std::move(secret)));
    writeAll(answerFd, outcome.answer);
    writeAll(reasonFd, outcome.reason);
    return outcome.exitCode;
}
