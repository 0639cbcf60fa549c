#pragma once

#include "data/api/backend_records.h"

#include <QWidget>

class QVBoxLayout;

namespace kestrune {

struct AppTheme;

// One episode's leaderboard as the learner reads it: their own place above the list, then
// one row per entry with the learner's own rows marked.
class RankingBoardView : public QWidget {
    Q_OBJECT
public:
    explicit RankingBoardView(const AppTheme& theme, QWidget* parent = nullptr);

    // ownClientId marks the learner's rows; score is what this learner submitted.
    void setBoard(const RankingBoard& board, const QString& ownClientId, double score);

    // "Your place: #3 · 72.5 / 100", or empty when the learner is not on the board.
    QString placeLine() const { return _placeLine; }

    static QString attemptsText(qint64 attempts, bool isGuest);
    static QString scoreText(double score);

private:
    QWidget* _row(const RankingEntry& entry, qint64 place, bool own);

    QVBoxLayout* _layout;
    QString _placeLine;
    const AppTheme& _theme;
};

} // namespace kestrune
