#pragma once

#include "core/platform/clock.h"
#include "data/db/app_database.h"

#include <QCoroTask>
#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>

class TestStudyProgressService;

namespace kestrune {

// A milestone window's label and the mean of its days' averages, absent when it has none.
struct MilestonePoint {
    QString label;
    std::optional<double> average;
    bool operator==(const MilestonePoint&) const = default;
};

// The learner's progress over days: one statistics row per UTC day, the first study instant,
// and the averages over milestone windows counted from the first study day.
class StudyProgressService {
public:
    // Asks for the day-three reminder and tells whether the platform accepted it. The
    // service waits for it after the session's rows are committed; a refusal or a failure
    // leaves the request for the next scored session.
    using ReminderRequest = std::function<QCoro::Task<bool>(QDateTime firstStudyUtc)>;

    StudyProgressService(AppDatabase& db, std::shared_ptr<const Clock> clock, ReminderRequest requestReminder);

    // Adds a scored session to the day's statistics and waits for the reminder request.
    QCoro::Task<void> recordSessionScore(double score);
    // Adds a scored session to the day's statistics in one transaction with alongside's rows;
    // the first study instant when the reminder still has to be requested, else absent.
    QCoro::Task<std::optional<QDateTime>> commitSessionScore(double score, std::function<void(SqlSession&)> alongside);
    // Asks for the day-three reminder and marks it asked once the platform accepts.
    QCoro::Task<void> requestReminderFrom(QDateTime firstStudyUtc);
    QCoro::Task<std::optional<QDateTime>> getFirstStudyUtc();
    QCoro::Task<QList<DailyStudyStat>> allDailyStats();
    QCoro::Task<QList<MilestonePoint>> milestoneAverages();

    // ISO 8601 in UTC with milliseconds, and microseconds when they are not zero.
    static QString isoUtc(const QDateTime& instant);

private:
    friend class ::TestStudyProgressService;

    static QString _dayKey(const QDateTime& instant);
    static double _mean(const QList<double>& values);
    AppDatabase& _db;
    std::shared_ptr<const Clock> _clock;
    ReminderRequest _requestReminder;
};

} // namespace kestrune
