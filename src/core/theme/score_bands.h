#pragma once

#include <QColor>

namespace kestrune {

// The colours of one score band: the fill behind a score and the ink of the score itself.
struct ScoreBand {
    QColor fill;
    QColor ink;
};

// Good from 85, fair from 55, poor below; a missing number (NaN) is poor. Each place that
// colours a score has its own named bands.
struct ScoreBands {
    static constexpr double goodFrom = 85;
    static constexpr double fairFrom = 55;

    ScoreBand good, fair, poor;

    const ScoreBand& forScore(double score) const;

    // The round number badge of a segment row: solid fills.
    static const ScoreBands& badge();
    // A word of the result: ink on a 20 % tint of the band colour.
    static const ScoreBands& wordChip();
    // The phoneme bars: fills only.
    static const ScoreBands& phoneme();
};

} // namespace kestrune
