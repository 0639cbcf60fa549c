#pragma once

#include "data/api/backend_records.h"
#include "data/dictionary/dictionary_service.h"
#include "data/dictionary/generated_pronunciation.h"
#include "features/shadow/word_practice_state.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrune {

// What the dictionary sheet is about: the word as assessed and what its practice needs.
struct WordDictionaryInputs {
    WordAssessment word;
    std::function<QColor(double)> colorForAccuracy; // the result screen's word colours
    std::optional<QString> recordingPath;
    std::optional<QString> earlierTakePath;
    QList<WordAssessment> words;
    int wordIndex = 0;
    qint64 totalMs = 0;
    // Called once with the dictionary's entry when the lookup finds one (not on failures or
    // not-found), for callers that keep what the dictionary said.
    std::function<void(const DictionaryEntry&)> entryLoaded;
};

// The shadow mode: the embedded practice of the word and what it scored.
struct ShadowPracticeState {
    bool active = false;
    bool recording = false;
    std::optional<WordAssessment> currentWord; // the practised word, scored or not
    std::optional<WordPracticeResult> result;  // the last scored take, while no other records
};

// Where the dictionary sheet stands.
struct WordDictionaryState {
    bool loading = true;
    std::optional<DictionaryEntry> entry;
    std::optional<QString> errorText;
    std::optional<GeneratedIpa> generated;
    bool autoPlayed = false;
    ShadowPracticeState shadow;
};

// One phonetic row: the transcription shown (none draws a dash), whether it was made on this
// computer, and what its listen button plays.
struct PhoneticLine {
    QString label;
    std::optional<QString> text;
    bool generated = false;
    QString language;
    std::optional<QString> audio;
    QString name;
    bool operator==(const PhoneticLine&) const = default;
};

// What the dictionary part draws for the lookup's outcome.
struct DictionaryContent {
    enum class Kind { Loading, Error, NotFound, Entry };
    Kind kind = Kind::Loading;
    QString message; // the error or not-found line
    QList<PhoneticLine> phonetics;
    std::optional<QString> gloss;
    QStringList meanings; // rich text: the part of speech in bold, then the definitions
    bool operator==(const DictionaryContent&) const = default;
};

// Everything the sheet shows, worked out from its state and what it was opened with.
struct WordDictionaryView {
    QString word;
    double accuracy = 0;
    DictionaryContent content;
    bool dictionaryVisible = true;
    bool practiceVisible = false;
    bool micVisible = true;
    bool operator==(const WordDictionaryView&) const = default;
};

inline constexpr int maxMeanings = 4;
extern const QString generatedPronunciationExplanation;

// The UK and US transcriptions an entry's rows show: its own, else its general one; blank
// counts as none.
std::optional<QString> ukPhoneticOf(const DictionaryEntry& entry);
std::optional<QString> usPhoneticOf(const DictionaryEntry& entry);
// Whether the rows of this lookup's outcome would miss a transcription (entry absent: the lookup
// failed).
bool missesPhonetics(const std::optional<DictionaryEntry>& entry);
// The short form of a part of speech ("n.", "adv."); others as they are.
QString partOfSpeechLabel(const QString& partOfSpeech);

// The word the sheet is about now: the practised take's, else the tapped one.
const WordAssessment& shownDictionaryWord(const WordDictionaryState& state, const WordDictionaryInputs& inputs);

WordDictionaryView wordDictionaryView(const WordDictionaryState& state, const WordDictionaryInputs& inputs);

} // namespace kestrune
