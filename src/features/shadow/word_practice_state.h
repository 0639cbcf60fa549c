#pragma once

#include "data/api/backend_records.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace kestrune {

// A scored word take: the word as scored alone (offset 0, the take's own length) and its file.
struct WordPracticeResult {
    WordAssessment word;
    QString takePath;
    bool operator==(const WordPracticeResult&) const = default;
};

// What the word practice is about.
struct WordPracticeInputs {
    WordAssessment word;                     // the word as assessed in the sentence
    std::optional<QString> recordingPath;    // the sentence recording
    std::optional<QString> earlierTakePath;  // the latest practice take of this word
    QList<WordAssessment> words;             // the sentence's words, for cutting the word out
    int wordIndex = 0;
    qint64 totalMs = 0;                      // the sentence recording's length; 0 when unknown
    bool embedded = false;                   // inside the dictionary sheet instead of its own sheet
    // The learner hears the word first: the speech engine says it on request, and recording
    // waits for Record instead of starting as the sheet opens.
    bool listenFirst = false;
};

// Where the word practice stands.
struct WordPracticeState {
    bool recording = false;
    bool scoring = false;
    bool playing = false;
    bool playStarted = false; // the output reported playing since the last replay began
    bool autoStarted = false; // the sheet was shown once and did what opening does
    std::optional<QString> takePath;
    std::optional<WordAssessment> takeWord;

    // A take is scored and nothing runs on it.
    bool isScored() const { return takePath && takeWord && !recording && !scoring; }
};

// Everything the practice shows, worked out from its state and what it was opened with.
struct WordPracticeView {
    enum class Page { Take, Scored };
    Page page = Page::Take;
    bool canPlay = false; // a take, an earlier take or the sentence recording, and nothing running

    // The take page.
    QString accuracyLine;
    bool recordingHint = false;
    bool levelActive = false;
    bool finishVisible = false;
    bool finishEnabled = false;
    bool scoringVisible = false;
    bool playVisible = false;
    QString playText;
    QString playIcon;
    bool listenVisible = false; // "Hear the word" and Record, when the learner listens first
    bool recordEnabled = false;
    bool closeVisible = false;
    bool closeEnabled = false;

    // The scored page.
    QString replayIcon;
    bool replayEnabled = false;
    bool recordAgainEnabled = false;
    QString takeAccuracy;
    bool doneVisible = false;
    bool closePracticeVisible = false;

    bool operator==(const WordPracticeView&) const = default;
};

// The word the practice is about now: the scored take's, else the sentence's.
const WordAssessment& shownPracticeWord(const WordPracticeState& state, const WordPracticeInputs& inputs);

WordPracticeView wordPracticeView(const WordPracticeState& state, const WordPracticeInputs& inputs);

} // namespace kestrune

Q_DECLARE_METATYPE(kestrune::WordPracticeResult)
