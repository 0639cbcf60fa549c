#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace kestrune {

// One program per documents folder: the first run holds a lock beside the database and
// listens on a local endpoint; a later run on the same folder knocks there, so the first
// raises its window, and leaves. A run that crashed leaves a lock of a process that is gone,
// which the next run takes over.
class SingleInstance {
public:
    explicit SingleInstance(const QString& documentsDir);
    ~SingleInstance();

    enum class Claim { Acquired, HeldByAnother, FolderNotWritable };
    // Acquired when this run is the first; HeldByAnother when another live run holds the folder;
    // FolderNotWritable when the lock cannot be made there at all.
    Claim acquire();
    // The first run's endpoint; onKnock runs when a later run knocks. False when it cannot listen.
    bool listen(std::function<void()> onKnock, QObject* owner);
    // A later run's knock; false when the first did not answer.
    bool knockFirst(int timeoutMs = 3000) const;

    const QString& endpointName() const { return _endpoint; }

private:
    QString _endpoint;
    std::unique_ptr<QLockFile> _lock;
};

} // namespace kestrune
