#pragma once

#include "data/db/tables.h"
#include "data/progress/study_progress_service.h"
#include "data/repositories/word_review_repository.h"

#include <QDateTime>
#include <QWidget>

namespace kestrune {

struct AppTheme;
class DailyLog;
class MilestoneBarChart;

// What the progress screen shows once the learner has a first scored session: when they
// started, the milestone chart (or a line saying there is not enough data for it), the words
// in the review and mastered, and the daily log.
class ProgressOverview : public QWidget {
    Q_OBJECT
public:
    static constexpr int chartHeight = 220;

    ProgressOverview(const QDateTime& firstStudyUtc, const QList<MilestonePoint>& points,
                     const QList<DailyStudyStat>& days, const WordReviewSummary& review, const AppTheme& theme,
                     QWidget* parent = nullptr);

    // "Started " and the instant in local time, to the second.
    static QString startedText(const QDateTime& firstStudyUtc);

    // Absent when no window has an average yet.
    MilestoneBarChart* chart() const { return _chart; }

private:
    MilestoneBarChart* _chart = nullptr;
};

} // namespace kestrune
