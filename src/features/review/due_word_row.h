#pragma once

#include "data/repositories/word_review_repository.h"
#include "ui/card.h"

#include <QWidget>

namespace kestrune {

class MaterialButton;
struct AppTheme;

// A word's recent scores as a small line, oldest on the left, with the score bands behind it.
class ScoreTrend : public QWidget {
    Q_OBJECT
public:
    ScoreTrend(const QList<double>& scores, const AppTheme& theme, QWidget* parent = nullptr);

    // Where a score sits in a band of height pixels, 0 at the top: 100 at the top, 0 at the
    // bottom, out-of-range scores clamped.
    static qreal yFor(double score, qreal height);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QList<double> _scores;
    const AppTheme& _theme;
};

// One due word of the review: the word and its last score, the sentence it was missed in, its
// trend and place in the boxes, and its actions. A click anywhere on the row practises it.
class DueWordRow : public Card {
    Q_OBJECT
public:
    DueWordRow(const DueReviewWord& item, const AppTheme& theme, QWidget* parent = nullptr);

    // "Box 2 · missed 3 times · practised once".
    static QString detailText(const ReviewWordState& state);

    MaterialButton* practiseButton() const { return _practise; }

signals:
    void practiseRequested();
    void dictionaryRequested();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MaterialButton* _practise;
};

} // namespace kestrune
