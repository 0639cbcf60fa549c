#include "app/app_routes.h"

#include "app/app_container.h"
#include "features/shadow/assessment_route_args.h"
#include "app/plain_pages.h"
#include "features/episode/episode_detail_screen.h"
#include "features/home/home_screen.h"
#include "features/progress/progress_screen.h"
#include "features/shadow/assessment_result_screen.h"
#include "features/shadow/episode_summary_screen.h"
#include "features/shadow/segment_practice_screen.h"

namespace kestrune {

EpisodeRouteArgs EpisodeRouteArgs::fromState(const RouteState& state)
{
    return {state.pathParameters.value(QStringLiteral("episodeId")).toLongLong()};
}

PracticeRouteArgs PracticeRouteArgs::fromState(const RouteState& state)
{
    PracticeRouteArgs args;
    args.episodeId = state.pathParameters.value(QStringLiteral("episodeId")).toLongLong();
    args.segmentIndex = state.pathParameters.value(QStringLiteral("segmentIndex")).toLongLong();
    const auto autoRecord = state.queryParameter(QStringLiteral("autoRecord"));
    args.autoRecord = autoRecord && !autoRecord->isEmpty();
    return args;
}

QString practiceScreenKey(const RouteState& state)
{
    const auto autoRecord = state.queryParameter(QStringLiteral("autoRecord"));
    return QStringLiteral("practice-%1-%2-%3")
        .arg(state.pathParameters.value(QStringLiteral("episodeId")), state.pathParameters.value(QStringLiteral("segmentIndex")),
             autoRecord ? *autoRecord : QStringLiteral("null"));
}

QString resultScreenKey(const RouteState& state)
{
    return QStringLiteral("result-%1-%2")
        .arg(state.pathParameters.value(QStringLiteral("episodeId")), state.pathParameters.value(QStringLiteral("segmentIndex")));
}

ScreenFactory defaultScreens(AppContainer& container)
{
    AppContainer* c = &container;
    auto home = [c](const RouteState&) -> QWidget* { return new HomeScreen(*c); };
    auto episode = [c](const RouteState& state) -> QWidget* {
        return new EpisodeDetailScreen(*c, EpisodeRouteArgs::fromState(state).episodeId);
    };
    auto progress = [c](const RouteState&) -> QWidget* { return new ProgressScreen(*c); };
    auto practice = [c](const RouteState& state) -> QWidget* {
        const PracticeRouteArgs args = PracticeRouteArgs::fromState(state);
        return new SegmentPracticeScreen(*c, {args.episodeId, args.segmentIndex, args.autoRecord});
    };
    auto result = [c](const RouteState& state) -> QWidget* {
        const PracticeRouteArgs where = PracticeRouteArgs::fromState(state);
        const auto args = state.extra.value<AssessmentRouteArgs>();
        return new AssessmentResultScreen(*c, {where.episodeId, where.segmentIndex, *args.result, args.recordingPath});
    };
    auto summary = [c](const RouteState& state) -> QWidget* {
        return new EpisodeSummaryScreen(*c, EpisodeRouteArgs::fromState(state).episodeId);
    };
    return ScreenFactory{home, progress, episode, summary, practice, result};
}

QList<RouteDef> appRoutes(AppContainer&, ScreenFactory screens)
{
    const QStringList episodeInts{QStringLiteral("episodeId")};
    const QStringList segmentInts{QStringLiteral("segmentIndex")};

    RouteDef result;
    result.pattern = QStringLiteral("result");
    result.key = [](const RouteState& s) { return std::optional<QString>(resultScreenKey(s)); };
    result.build = [screens](const RouteState& s) -> QWidget* {
        if (!s.extra.canConvert<AssessmentRouteArgs>() || !s.extra.value<AssessmentRouteArgs>().result)
            return new MissingResultPage;
        return screens.result(s);
    };

    RouteDef segment;
    segment.pattern = QStringLiteral("segment/:segmentIndex");
    segment.integerParameters = segmentInts;
    segment.key = [](const RouteState& s) { return std::optional<QString>(practiceScreenKey(s)); };
    segment.build = screens.practice;
    segment.routes = {result};

    RouteDef summary;
    summary.pattern = QStringLiteral("summary");
    summary.build = screens.summary;

    RouteDef episode;
    episode.pattern = QStringLiteral("episode/:episodeId");
    episode.integerParameters = episodeInts;
    episode.build = screens.episode;
    episode.routes = {summary, segment};

    RouteDef progress;
    progress.pattern = QStringLiteral("progress");
    progress.build = screens.progress;

    RouteDef home;
    home.pattern = QStringLiteral("/");
    home.build = screens.home;
    home.routes = {progress, episode};
    return {home};
}

} // namespace kestrune
