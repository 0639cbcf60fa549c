#pragma once

#include <QString>

namespace kestrune {

// Where the learner's files live: the documents folder (database, saved recordings) and
// the temporary folder (takes, word clips).
class Paths {
public:
    virtual ~Paths() = default;
    virtual QString documentsDir() const = 0;
    virtual QString temporaryDir() const = 0;
};

// The platform's known folders.
class SystemPaths final : public Paths {
public:
    QString documentsDir() const override;
    QString temporaryDir() const override;
};

// Fixed folders, for tests and for the container's overrides.
class FixedPaths final : public Paths {
public:
    FixedPaths(QString documentsDir, QString temporaryDir)
        : _documents(std::move(documentsDir)), _temporary(std::move(temporaryDir)) {}
    QString documentsDir() const override { return _documents; }
    QString temporaryDir() const override { return _temporary; }

private:
    QString _documents;
    QString _temporary;
};

} // namespace kestrune
