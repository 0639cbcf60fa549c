#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace kestrune {

// Protected per-user storage for secrets. Values never reach a log.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Absent when nothing is stored under the key.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// The operating system's store: Windows Credential Manager, the Secret Service on Linux.
std::shared_ptr<SecretStore> createSystemSecretStore(QString service = QStringLiteral("Kestrune"));

} // namespace kestrune
