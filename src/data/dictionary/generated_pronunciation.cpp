#include "data/dictionary/generated_pronunciation.h"

#include "core/util/async.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <chrono>

namespace kestrune {

namespace {

// espeak-ng answers one word in well under a second; a hung one must not hold the sheet.
constexpr std::chrono::milliseconds runLimit{4000};

bool isApostrophe(QChar c)
{
    return c == QLatin1Char('\'') || c == QChar(0x2019);
}

bool isLetter(QChar c)
{
    return c.isLetter() || c.isMark();
}

// Punctuation, symbols and blanks around a word; digits stay and make it no word ("mp3").
bool isTrimmed(QChar c)
{
    return (c.isPunct() || c.isSymbol() || c.isSpace()) && !isApostrophe(c);
}

// The word without the punctuation around it; absent unless what is left is letters,
// apostrophes and inner hyphens. What comes back never starts with "-", so it cannot be
// taken for an option even without the "--" in front of it.
std::optional<QString> spokenWord(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    const QString word = text.mid(begin, end - begin);
    bool hasLetter = false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = word[i];
        if (isLetter(c))
            hasLetter = true;
        else if (isApostrophe(c))
            continue;
        else if (c == QLatin1Char('-') && i > 0 && i + 1 < word.size())
            continue;
        else
            return std::nullopt;
    }
    if (!hasLetter)
        return std::nullopt;
    return word;
}

// A bare name is looked for on the search path first, then beside our own executable, where
// the Windows package puts espeak-ng.exe. Not found anywhere, the runner reports it missing.
QString locateProgram(const QString& program)
{
    if (program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\')))
        return program;
    if (!QStandardPaths::findExecutable(program).isEmpty())
        return program;
    if (!QCoreApplication::instance())
        return program;
#ifdef Q_OS_WIN
    const QString fileName = program.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) ? program : program + QStringLiteral(".exe");
#else
    const QString fileName = program;
#endif
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
    const QFileInfo info(beside);
    if (info.isFile() && info.isExecutable())
        return beside;
    return program;
}

// One voice's IPA for the word, or absent when espeak-ng gives none.
QCoro::Task<std::optional<QString>> transcribe(std::shared_ptr<ProcessRunner> processes, QString program,
                                               QString voice, QString word)
{
    const QStringList arguments{QStringLiteral("-q"), QStringLiteral("--ipa"), QStringLiteral("-v"), voice,
                                QStringLiteral("--"), word};
    // Missing, not startable or timed out: the caller shows no generated line.
    auto finished = co_await settle(processes->runWithin(program, arguments, runLimit));
    const std::optional<ProcessResult>& result = finished.value;
    if (!finished.ok() || !result || result->exitCode != 0)
        co_return std::nullopt;
    // A long word can come back over several lines; one line with single spaces.
    const QString ipa = result->standardOutput.simplified();
    if (ipa.isEmpty())
        co_return std::nullopt;
    co_return ipa;
}

} // namespace

GeneratedPronunciations::GeneratedPronunciations(std::shared_ptr<ProcessRunner> processes, QString program)
    : _processes(std::move(processes)), _program(locateProgram(program))
{
}

QCoro::Task<std::optional<GeneratedIpa>> GeneratedPronunciations::ipaFor(QString word)
{
    const std::optional<QString> spoken = spokenWord(word);
    if (!spoken || !_processes)
        co_return std::nullopt;
    const auto cached = _cache.constFind(*spoken);
    if (cached != _cache.constEnd())
        co_return *cached;
    auto processes = _processes;
    const QString program = _program;
    auto uk = co_await transcribe(processes, program, QStringLiteral("en-gb"), *spoken);
    if (!uk)
        co_return std::nullopt;
    auto us = co_await transcribe(processes, program, QStringLiteral("en-us"), *spoken);
    if (!us)
        co_return std::nullopt;
    GeneratedIpa ipa{*uk, *us};
    _cache.insert(*spoken, ipa);
    co_return ipa;
}

} // namespace kestrune
