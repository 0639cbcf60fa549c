/*
 * Keeps a running average score for each UTC day and summarises those days by their distance from
 * the first study day. Recording a score has two steps: a transaction stores the score and the
 * first study time, then the reminder is requested outside it. A stored mark ends the requests
 * once one was accepted. The milestone averages read the same rows back and sort them into windows
 * of days.
 */
#include "data/progress/study_progress_service.h"

#include "core/util/async.h"
#include "core/util/error_text.h"

#include <QLocale>
#include <QTimeZone>

namespace kestrune {

namespace {

const QString firstStudyKey = QStringLiteral("first_study_utc");
const QString day3Key = QStringLiteral("day3_scheduled");

// A span of days since the first study day; from belongs to it, below does not.
struct Window {
    const char16_t* label;
    qint64 from;
    qint64 below;
};

// The windows join without gaps or overlaps, so day 7 falls only in the second. Days from 365 on
// belong to none.
constexpr Window windows[] = {
    {u"0\u20137d", 0, 7},       {u"7\u201316d", 7, 16},       {u"16\u201330d", 16, 30},
    {u"30\u201390d", 30, 90},   {u"90\u2013180d", 90, 180},   {u"180\u2013365d", 180, 365},
};

// The day of a key "yyyy-MM-dd"; months and days beyond their range roll over.
std::optional<QDate> dayOfKey(const QString& key)
{
    const QStringList parts = key.split(QLatin1Char('-'));
    if (parts.size() != 3)
        return std::nullopt;
    int numbers[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Starting from January 1 and adding months and days gives the rollover: month 13 becomes
    // January of the next year.
    const QDate day = QDate(numbers[0], 1, 1).addMonths(numbers[1] - 1).addDays(numbers[2] - 1);
    if (!day.isValid())
        return std::nullopt;
    return day;
}

// A stored ISO 8601 instant in UTC; absent when it does not parse.
std::optional<QDateTime> parseInstant(const QString& text)
{
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

bool hasSetting(SqlSession& s, const QString& key)
{
    return s.getSingleOrNull(Select<AppSettings>().where(AppSettings::key.eq(key))).has_value();
}

// The day's row gains one session: created at the first, averaged afterwards.
void addToDay(SqlSession& s, const QString& dayKey, double score)
{
    // Reading and then writing the row is only sound inside one transaction; otherwise two
    // sessions could both build on the same count.
    const auto day = s.getSingleOrNull(Select<DailyStudyStats>().where(DailyStudyStats::dayKey.eq(dayKey)));
    if (!day) {
        s.insert<DailyStudyStats>(DailyStudyStatPatch{dayKey, score, 1});
        return;
    }
    const qint64 n = day->sessionCount;
    DailyStudyStatPatch patch;
    // The old average is weighted by its sessions: 80 over 3 sessions and a new 100 give (240 +
    // 100) / 4 = 85.
    patch.avgScore = (day->avgScore * double(n) + score) / double(n + 1);
    patch.sessionCount = n + 1;
    s.update<DailyStudyStats>(patch, DailyStudyStats::dayKey.eq(dayKey));
}

} // namespace

StudyProgressService::StudyProgressService(AppDatabase& db, std::shared_ptr<const Clock> clock, ReminderRequest requestReminder)
    : _db(db), _clock(std::move(clock)), _requestReminder(std::move(requestReminder))
{
}

QString StudyProgressService::_dayKey(const QDateTime& instant)
{
    // Year first and zero-padded, so sorting the keys as text puts the days in order. The C locale
    // keeps the digits independent of the user's settings.
    return QLocale::c().toString(instant.toUTC().date(), QStringLiteral("yyyy-MM-dd"));
}

// The list must not be empty, or the result is 0 / 0; milestoneAverages checks this before
// calling.
double StudyProgressService::_mean(const QList<double>& values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return sum / double(values.size());
}

QString StudyProgressService::isoUtc(const QDateTime& instant)
{
    // QDateTime keeps milliseconds, so the microsecond digits never apply here.
    return QLocale::c().toString(instant.toUTC(), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QCoro::Task<void> StudyProgressService::recordSessionScore(double score)
{
    const auto remindFrom = co_await commitSessionScore(score, {});
    if (remindFrom)
        co_await requestReminderFrom(*remindFrom);
}

QCoro::Task<std::optional<QDateTime>> StudyProgressService::commitSessionScore(double score,
                                                                              std::function<void(SqlSession&)> alongside)
{
    // Read once, so the day key and a first study time stored now come from the same instant.
    const QDateTime now = _clock->nowUtc().toUTC();
    const QString dayKey = _dayKey(now);
    std::optional<QDateTime> remindFrom;
    // The caller's own writes share the transaction with the score, so they are stored together or
    // not at all. The captured locals live in this coroutine while it waits.
    co_await _db.transaction([&](SqlSession& s) {
        if (alongside)
            alongside(s);
        addToDay(s, dayKey, score);
        std::optional<AppSetting> first = s.getSingleOrNull(Select<AppSettings>().where(AppSettings::key.eq(firstStudyKey)));
        if (!first) {
            // Filled in here as well, so that the very first session can already ask for a
            // reminder.
            first = AppSetting{firstStudyKey, isoUtc(now)};
            s.insert<AppSettings>(AppSettingPatch{first->key, first->value});
        }
        // Until a request was accepted, every scored session asks again.
        if (!hasSetting(s, day3Key))
            remindFrom = parseInstant(first->value);
    });
    // Without a reminder callback the scores are still stored, but the caller is given nothing to
    // request.
    if (!_requestReminder)
        remindFrom.reset();
    co_return remindFrom;
}

QCoro::Task<void> StudyProgressService::requestReminderFrom(QDateTime firstStudyUtc)
{
    if (!_requestReminder)
        co_return;
    // The session's rows are committed: the platform may take its time without holding
    // the database.
    auto requested = co_await settle(_requestReminder(firstStudyUtc));
    // Refused or failed: the next scored session tries again.
    if (!requested.ok() || !*requested.value)
        co_return;
    // The score is stored already; a lost mark only means one more (idempotent) request.
    const AppSettingPatch mark{day3Key, QStringLiteral("1")};
    // Replacing lets a second accepted request write the same mark again without a key conflict.
    auto marked = co_await settle(_db.insert<AppSettings>(mark, InsertMode::Replace));
    if (!marked.ok())
        logBackgroundFailure(QStringLiteral("Record reminder request"), marked.failure);
}

QCoro::Task<std::optional<QDateTime>> StudyProgressService::getFirstStudyUtc()
{
    const auto query = Select<AppSettings>().where(AppSettings::key.eq(firstStudyKey));
    const auto row = co_await _db.getSingleOrNull(query);
    if (!row)
        co_return std::nullopt;
    // A stored value that does not parse looks the same to the caller as no first study at all.
    co_return parseInstant(row->value);
}

QCoro::Task<QList<DailyStudyStat>> StudyProgressService::allDailyStats()
{
    const auto query = Select<DailyStudyStats>().orderBy({DailyStudyStats::dayKey.asc()});
    co_return co_await _db.get(query);
}

QCoro::Task<QList<MilestonePoint>> StudyProgressService::milestoneAverages()
{
    const auto first = co_await getFirstStudyUtc();
    const QList<DailyStudyStat> rows = co_await allDailyStats();
    QList<MilestonePoint> points;
    // No data gives an empty list; otherwise each window gets a point, without a value when no day
    // falls in it.
    if (!first || rows.isEmpty())
        co_return points;
    const QDate firstDay = first->toUTC().date();
    for (const Window& window : windows) {
        QList<double> values;
        for (const DailyStudyStat& row : rows) {
            const auto day = dayOfKey(row.dayKey);
            if (!day)
                continue;
            // Counted from 0 on the first study day. An earlier day comes out negative and matches
            // no window.
            const qint64 dayNumber = firstDay.daysTo(*day);
            if (dayNumber >= window.from && dayNumber < window.below)
                values << row.avgScore;
        }
        // Each day weighs the same whatever its session count: a day at 60 with one session and a
        // day at 90 with five give 75.
        points << MilestonePoint{QString::fromUtf16(window.label),
                                 values.isEmpty() ? std::nullopt : std::optional<double>(_mean(values))};
    }
    co_return points;
}

} // namespace kestrune
