#pragma once

#include "data/api/backend_records.h"
#include "ui/button_base.h"
#include "ui/card.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;

namespace kestrune {

// Word colour: green from 85, amber from 55, red below and for a missing number.
QColor _colorForAccuracy(double accuracy);
// The tint behind a word chip of that accuracy.
QColor wordChipFill(double accuracy);
// Phoneme colour: the same thresholds in the phoneme bars' own shades.
QColor phonemeColorForAccuracy(double accuracy);

// A score written with no decimals, halves rounded up.
QString wholeScoreText(double value);

// A card with a label and a whole-number score below it.
class ScoreTile : public Card {
    Q_OBJECT
public:
    ScoreTile(const QString& label, double value, bool compact, QWidget* parent = nullptr);
};

// A word with its colour; the whole chip answers a tap and a long press.
class WordScoreChip : public ButtonBase {
    Q_OBJECT
public:
    WordScoreChip(const QString& text, const QColor& foreground, const QColor& background, bool hasTake,
                  std::function<void()> onTap, std::function<void()> onLongPress, QWidget* parent = nullptr);

    bool hasTake() const { return _hasTake; }
    QColor foreground() const { return _foreground; }
    QColor background() const { return _background; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor _foreground;
    QColor _background;
    bool _hasTake;
};

// One phoneme: a bar as high as its accuracy over its label.
class PhonemeColumn : public QWidget {
    Q_OBJECT
public:
    explicit PhonemeColumn(const PhonemeAssessment& phoneme, QWidget* parent = nullptr);

    // 12 at accuracy 0 up to 56 at 100; out-of-range accuracies are clamped.
    static qreal barHeight(double accuracy);
    qreal barHeight() const { return barHeight(_phoneme.accuracy); }
    QString label() const;
    // Under the label: "missing" for a phoneme left out, "sounded like /s/" where the scorer
    // heard another one clearly; empty otherwise.
    QString note() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    PhonemeAssessment _phoneme;
    QFont _noteFont;
};

// The phonemes of a word side by side, or a line saying there are none.
class PhonemeCompareRow : public QWidget {
    Q_OBJECT
public:
    explicit PhonemeCompareRow(const QList<PhonemeAssessment>& phonemes, QWidget* parent = nullptr);

    // "/AH/" for " AH ", "/t/" unchanged, "?" for nothing.
    static QString displayPhoneme(const QString& text);
};

// The dictionary sheet's phonetic line: label, phonetic text and a listen button.
class PhoneticRow : public QWidget {
    Q_OBJECT
public:
    PhoneticRow(const QString& label, const std::optional<QString>& phonetic, std::function<void()> onListen,
                QWidget* parent = nullptr);

    // Tags the transcription as not the dictionary's: a small muted "generated" after the
    // text, with the explanation as its tooltip and accessible name.
    void markGenerated(const QString& explanation);

private:
    QHBoxLayout* _row;
    QLabel* _text;
};

} // namespace kestrune
