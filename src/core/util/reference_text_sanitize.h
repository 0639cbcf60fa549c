#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrune {

// Caption text rules: what the learner is asked to say, which segments are only listened
// to, and the transcript layout. Pure functions on UTF-16 text; none of them fails.

// Bracketed tags become a space, white-space runs one space, both ends trimmed.
QString sanitizeReferenceText(const QString& text);

// A word that is wholly one bracketed tag, like [Music] or [ applause ].
bool isAmbientCaptionToken(const QString& word);

// Fewer than two ASCII letters after sanitizing; a missing text counts as empty.
bool isListenOnlyReferenceText(const std::optional<QString>& text);

// The sentence of a stored segment: its words when they give a sentence at least as long as
// the stored text, else the sanitized stored text.
QString referenceTextFromSegment(const QString& referenceText, const std::optional<QString>& wordTimingsJson);

bool isListenOnlySegment(const QString& referenceText, const std::optional<QString>& wordTimingsJson);

// A caption line without tags and without >> speaker-change markers.
QString cleanCaptionLine(const QString& line);

// The episode's sentences as paragraphs of two or three sentences, separated by an empty line.
QString formatEpisodeTranscript(const QStringList& lines);

} // namespace kestrune
