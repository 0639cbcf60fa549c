/*
 * Stores secrets in the system's keychain through QtKeychain. Each operation creates one job for
 * the service name and key, starts it, and suspends the coroutine until the job's finished signal.
 * The error code is then read: a missing entry is an ordinary outcome for read and remove, while
 * other errors are raised as StateError. The service name is the only state kept between calls.
 */
#include "core/platform/secret_store.h"

#include "core/util/app_exception.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace kestrune {

namespace {

// The jobs are deleted by us, once their result has been read.
struct LaterDeleter {
    // The coroutine can resume inside the job's own finished signal, where deleting the sender
    // directly would be unsafe; deleteLater waits for the event loop.
    void operator()(QObject* object) const { object->deleteLater(); }
};
template <class Job>
using JobPtr = std::unique_ptr<Job, LaterDeleter>;

class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service) : _service(std::move(service)) {}

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(_service));
        // Turns off the job's self-deletion, which would otherwise compete with JobPtr and could
        // remove the job before its result is read.
        job->setAutoDelete(false);
        job->setKey(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        // Absence is returned as nullopt, which callers can tell apart from a stored empty string.
        if (job->error() == QKeychain::EntryNotFound)
            co_return std::nullopt;
        if (job->error() != QKeychain::NoError)
            throw StateError(QStringLiteral("Protected storage could not be read: %1").arg(job->errorString()));
        co_return job->textData();
    }

    QCoro::Task<void> write(QString key, QString value) override
    {
        JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(_service));
        job->setAutoDelete(false);
        job->setKey(key);
        job->setTextData(value);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (job->error() != QKeychain::NoError)
            throw StateError(QStringLiteral("Protected storage could not be written: %1").arg(job->errorString()));
    }

    QCoro::Task<void> remove(QString key) override
    {
        JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(_service));
        job->setAutoDelete(false);
        job->setKey(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        // A missing entry counts as removed, so removing the same key twice succeeds.
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
            throw StateError(QStringLiteral("Protected storage could not be cleared: %1").arg(job->errorString()));
    }

private:
    QString _service;
};

} // namespace

std::shared_ptr<SecretStore> createSystemSecretStore(QString service)
{
    return std::make_shared<KeychainSecretStore>(std::move(service));
}

} // namespace kestrune
