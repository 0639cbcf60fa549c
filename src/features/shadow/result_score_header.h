#pragma once

#include "data/api/backend_records.h"

#include <QWidget>

#include <optional>
#include <tuple>

class QHBoxLayout;
class QLabel;

namespace kestrune {

class AppTheme;

// The sentence scores of the result screen: "Pronunciation" and "Fluency" side by side, and the
// accuracy line centred below them.
class ResultScoreHeader : public QWidget {
    Q_OBJECT
public:
    explicit ResultScoreHeader(const AppTheme& theme, QWidget* parent = nullptr);

    void setScores(double pronunciation, double fluency, double accuracy);
    // The quiet line under the scores naming the server's scorer; hidden when the result does
    // not say (older servers, stored attempts).
    void setScorer(const std::optional<QString>& scorer);
    static QString scoredByText(const QString& scorer);

    static constexpr int tileGap = 12;

private:
    std::optional<std::tuple<double, double, double>> _shown;
    QHBoxLayout* _tiles;
    QLabel* _accuracy;
    QLabel* _scorer;
};

} // namespace kestrune
