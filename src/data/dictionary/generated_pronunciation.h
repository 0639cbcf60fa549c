#pragma once

#include "core/platform/process_runner.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace kestrune {

// British and American IPA of one word, one line each, without slashes.
struct GeneratedIpa {
    QString uk;
    QString us;
    bool operator==(const GeneratedIpa&) const = default;
};

// IPA made on this machine by espeak-ng's British and American voices. Keep it alive while
// an ask runs (callers hold it in a shared_ptr and copy that before waiting).
class GeneratedPronunciations {
public:
    explicit GeneratedPronunciations(std::shared_ptr<ProcessRunner> processes,
                                     QString program = QStringLiteral("espeak-ng"));
    // Absent when the word is not a word (after trimming punctuation: letters, apostrophes,
    // inner hyphens only), when espeak-ng is missing, fails, times out or prints nothing.
    QCoro::Task<std::optional<GeneratedIpa>> ipaFor(QString word);

private:
    std::shared_ptr<ProcessRunner> _processes;
    QString _program;
    // Keyed by the word as handed to espeak-ng; only answers that were found.
    QHash<QString, GeneratedIpa> _cache;
};

} // namespace kestrune
