#include "platform/credential_store.h"

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

namespace quendra {

namespace {

// Jobs are kept until the awaiting coroutine is done with them, then deleted by the event loop:
// the job may still be inside its own finished() emission when the coroutine resumes.
struct JobGuard {
    QKeychain::Job *job;
    ~JobGuard() { job->deleteLater(); }
};

// QtKeychain files a Windows credential under the key alone and drops the service, so another
// program's entry of the same name would be ours; there the service leads the key.
QString keychainKey(const QString &service, const QString &name) {
#ifdef Q_OS_WIN
    return service + u'/' + name;
#else
    Q_UNUSED(service);
    return name;
#endif
}

template <typename JobType>
JobType *makeJob(const QString &service, const QString &name) {
    auto *job = new JobType(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(keychainKey(service, name));
    return job;
}

QCoro::Task<> run(QKeychain::Job *job) {
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(CredentialStoreError::Operation operation, const QKeychain::Job &job) {
    throw CredentialStoreError::of(operation, job.errorString());
}

}  // namespace

CredentialStoreError CredentialStoreError::of(Operation operation, QString reason) {
    QString what;
    switch (operation) {
    case Operation::Read:
        what = QStringLiteral("read a saved secret");
        break;
    case Operation::Write:
        what = QStringLiteral("save a secret");
        break;
    case Operation::Remove:
        what = QStringLiteral("remove a saved secret");
        break;
    }
    QString message = QStringLiteral("The secure credential store could not %1: %2").arg(what, reason);
    return CredentialStoreError(std::move(message), std::move(reason));
}

KeychainCredentialStore::KeychainCredentialStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString name) {
    auto *job = makeJob<QKeychain::ReadPasswordJob>(m_service, name);
    JobGuard guard{job};
    co_await run(job);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(CredentialStoreError::Operation::Read, *job);
    co_return job->textData();
}

QCoro::Task<> KeychainCredentialStore::write(QString name, QString secret) {
    auto *job = makeJob<QKeychain::WritePasswordJob>(m_service, name);
    JobGuard guard{job};
    job->setTextData(secret);
    co_await run(job);
    if (job->error() != QKeychain::NoError)
        fail(CredentialStoreError::Operation::Write, *job);
}

QCoro::Task<> KeychainCredentialStore::remove(QString name) {
    auto *job = makeJob<QKeychain::DeletePasswordJob>(m_service, name);
    JobGuard guard{job};
    co_await run(job);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(CredentialStoreError::Operation::Remove, *job);
}

}  // namespace quendra
