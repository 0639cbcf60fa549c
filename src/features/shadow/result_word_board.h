#pragma once

#include "data/api/backend_records.h"

#include <QSet>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace kestrune {

class AppTheme;

class FlowLayout;
class WordScoreChip;

// What the word board shows: the sentence, the scored attempt, and which words have a
// practice take of their own.
struct ResultWordBoardContent {
    std::optional<QString> referenceText;
    AssessResult result;
    QSet<int> practised;
    bool operator==(const ResultWordBoardContent&) const = default;
};

// The body of the result screen: the sentence, the hint, one coloured chip per assessed word in
// a wrapping flow (or a line saying there are none) and what the recogniser heard. Announces a
// tap or a long press on a chip with the word's index.
class ResultWordBoard : public QWidget {
    Q_OBJECT
public:
    explicit ResultWordBoard(const AppTheme& theme, QWidget* parent = nullptr);

    // Redraws only when the content changed, so a chip under the pointer survives other updates.
    void setContent(const ResultWordBoardContent& content);
    QList<WordScoreChip*> chips() const;

    static const QString hintText;
    static const QString noWordsText;
    static constexpr int chipGap = 8;

signals:
    void wordTapped(int index);
    void wordLongPressed(int index);

private:
    void _rebuildChips();

    ResultWordBoardContent _content;
    bool _drawn = false;
    QLabel* _reference;
    QLabel* _noWords;
    QWidget* _chipArea;
    FlowLayout* _flow;
    QWidget* _recognized;
    QLabel* _recognizedText;
};

} // namespace kestrune
