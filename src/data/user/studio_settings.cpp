#include "data/user/studio_settings.h"

#include "data/db/app_database.h"
#include "data/db/tables.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

bool sameRate(double a, double b)
{
    return std::abs(a - b) < 1e-6;
}

} // namespace

double nextStudioRate(double rate)
{
    const auto at = std::find_if(studioRates.begin(), studioRates.end(), [rate](double r) { return sameRate(r, rate); });
    if (at == studioRates.end())
        return 1.0;
    return std::next(at) == studioRates.end() ? studioRates.front() : *std::next(at);
}

LoopMode nextLoopMode(LoopMode loop)
{
    switch (loop) {
    case LoopMode::Once:
        return LoopMode::Three;
    case LoopMode::Three:
        return LoopMode::UntilStopped;
    case LoopMode::UntilStopped:
        break;
    }
    return LoopMode::Once;
}

std::optional<int> loopPlays(LoopMode loop)
{
    switch (loop) {
    case LoopMode::Once:
        return 1;
    case LoopMode::Three:
        return 3;
    case LoopMode::UntilStopped:
        break;
    }
    return std::nullopt;
}

QString rateLabel(double rate)
{
    return QString::number(rate) + QStringLiteral("×");
}

QString loopLabel(LoopMode loop)
{
    switch (loop) {
    case LoopMode::Once:
        return QStringLiteral("Once");
    case LoopMode::Three:
        return QStringLiteral("3 times");
    case LoopMode::UntilStopped:
        break;
    }
    return QStringLiteral("Until stopped");
}

QString StudioSettingsStore::rateText(double rate)
{
    return QString::number(rate);
}

std::optional<double> StudioSettingsStore::parseRate(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    for (double rate : studioRates)
        if (sameRate(rate, value))
            return rate;
    return std::nullopt;
}

QString StudioSettingsStore::loopText(LoopMode loop)
{
    switch (loop) {
    case LoopMode::Once:
        return QStringLiteral("once");
    case LoopMode::Three:
        return QStringLiteral("three");
    case LoopMode::UntilStopped:
        break;
    }
    return QStringLiteral("until_stopped");
}

std::optional<LoopMode> StudioSettingsStore::parseLoop(const QString& text)
{
    for (LoopMode loop : {LoopMode::Once, LoopMode::Three, LoopMode::UntilStopped})
        if (text == loopText(loop))
            return loop;
    return std::nullopt;
}

QCoro::Task<StudioSettings> StudioSettingsStore::read(AppDatabase& db)
{
    const QList<QString> keys{QString::fromLatin1(rateKey), QString::fromLatin1(loopKey), QString::fromLatin1(alongHintKey)};
    const QList<AppSetting> rows = co_await db.get(Select<AppSettings>().where(AppSettings::key.isIn(keys)));
    StudioSettings settings;
    for (const AppSetting& row : rows) {
        if (row.key == QLatin1String(rateKey))
            settings.rate = parseRate(row.value).value_or(settings.rate);
        else if (row.key == QLatin1String(loopKey))
            settings.loop = parseLoop(row.value).value_or(settings.loop);
        else if (row.key == QLatin1String(alongHintKey))
            settings.alongHintShown = row.value == QLatin1String("1");
    }
    co_return settings;
}

QCoro::Task<void> StudioSettingsStore::save(AppDatabase& db, StudioSettings settings)
{
    // Named rows, not temporaries inside the waits: GCC 12 destroys such temporaries twice.
    AppSettingPatch rate;
    rate.key = QString::fromLatin1(rateKey);
    rate.value = rateText(settings.rate);
    AppSettingPatch loop;
    loop.key = QString::fromLatin1(loopKey);
    loop.value = loopText(settings.loop);
    AppSettingPatch hint;
    hint.key = QString::fromLatin1(alongHintKey);
    hint.value = settings.alongHintShown ? QStringLiteral("1") : QStringLiteral("0");
    co_await db.insert<AppSettings>(rate, InsertMode::Replace);
    co_await db.insert<AppSettings>(loop, InsertMode::Replace);
    co_await db.insert<AppSettings>(hint, InsertMode::Replace);
}

} // namespace kestrune
