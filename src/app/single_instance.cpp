#include "app/single_instance.h"

#include "data/api/network_module.h"

#include <QCryptographicHash>
#include <QDir>

namespace kestrune {

SingleInstance::SingleInstance(const QString& documentsDir)
{
    const QString folder = QDir(documentsDir).absolutePath();
    QDir().mkpath(folder);
    // One name per folder and user; short enough for a socket path.
    const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(20);
    _endpoint = QStringLiteral("kestrune-") + QString::fromLatin1(digest);
    _lock = std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral("kestrune.lock")));
    // Only a lock whose process is gone is stale, however old it is.
    _lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::acquire()
{
    if (_lock->tryLock(0))
        return Claim::Acquired;
    return _lock->error() == QLockFile::LockFailedError ? Claim::HeldByAnother : Claim::FolderNotWritable;
}

bool SingleInstance::listen(std::function<void()> onKnock, QObject* owner)
{
    return network::module().listenLocal(_endpoint, std::move(onKnock), owner) != nullptr;
}

bool SingleInstance::knockFirst(int timeoutMs) const
{
    return network::module().knockLocal(_endpoint, timeoutMs);
}

} // namespace kestrune
