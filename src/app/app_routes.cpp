/*
 * Connects locations to screens. The parsing functions turn the text of a path and query into
 * typed arguments, defaultScreens wraps them in functions that create each widget, and appRoutes
 * hangs those functions on a tree of routes rooted at home. When a page is built, its function
 * receives the route state, parses it and passes the container to the new screen as its services.
 * The container must therefore outlive the factory and the route table.
 */
#include "app/app_routes.h"
#include "features/routes.h"

#include "app/app_container.h"
#include "features/shadow/assessment_route_args.h"
#include "app/plain_pages.h"
#include "features/episode/episode_detail_screen.h"
#include "features/home/home_screen.h"
#include "features/progress/progress_screen.h"
#include "features/review/word_review_screen.h"
#include "features/shadow/assessment_result_screen.h"
#include "features/shadow/episode_summary_screen.h"
#include "features/shadow/segment_practice_screen.h"

namespace kestrune {

EpisodeRouteArgs EpisodeRouteArgs::fromState(const RouteState& state)
{
    // toLongLong gives 0 for missing text or text that is not a number. The episode route lists
    // this parameter as an integer.
    return {state.pathParameters.value(routes::parameter::episodeId).toLongLong()};
}

PracticeRouteArgs PracticeRouteArgs::fromState(const RouteState& state)
{
    PracticeRouteArgs args;
    args.episodeId = state.pathParameters.value(routes::parameter::episodeId).toLongLong();
    args.segmentIndex = state.pathParameters.value(routes::parameter::segmentIndex).toLongLong();
    const auto autoRecord = state.queryParameter(routes::parameter::autoRecord);
    // So autoRecord=false still means true, while autoRecord= and a missing parameter mean false.
    args.autoRecord = autoRecord && !autoRecord->isEmpty();
    return args;
}

QString practiceScreenKey(const RouteState& state)
{
    const auto autoRecord = state.queryParameter(routes::parameter::autoRecord);
    // Episode 12, segment 3 with autoRecord=1 gives practice-12-3-1, and without the parameter
    // practice-12-3-null. The raw text counts, so 1 and true give different keys although both
    // parse to the same flag. Passing all values in one arg() call keeps a percent sign inside a
    // value from being taken as a placeholder.
    return QStringLiteral("practice-%1-%2-%3")
        .arg(state.pathParameters.value(routes::parameter::episodeId), state.pathParameters.value(routes::parameter::segmentIndex),
             autoRecord ? *autoRecord : QStringLiteral("null"));
}

QString resultScreenKey(const RouteState& state)
{
    // The query plays no part here, so locations that differ only in autoRecord share a key.
    return QStringLiteral("result-%1-%2")
        .arg(state.pathParameters.value(routes::parameter::episodeId), state.pathParameters.value(routes::parameter::segmentIndex));
}

ScreenFactory defaultScreens(AppContainer& container)
{
    // The functions below run long after this call returns; each keeps its own copy of the
    // pointer.
    AppContainer* c = &container;
    auto home = [c](const RouteState&) -> QWidget* { return new HomeScreen(*c); };
    auto episode = [c](const RouteState& state) -> QWidget* {
        return new EpisodeDetailScreen(*c, EpisodeRouteArgs::fromState(state).episodeId);
    };
    auto progress = [c](const RouteState&) -> QWidget* { return new ProgressScreen(*c); };
    auto review = [c](const RouteState&) -> QWidget* { return new WordReviewScreen(*c); };
    auto practice = [c](const RouteState& state) -> QWidget* {
        const PracticeRouteArgs args = PracticeRouteArgs::fromState(state);
        return new SegmentPracticeScreen(*c, {args.episodeId, args.segmentIndex, args.autoRecord});
    };
    auto result = [c](const RouteState& state) -> QWidget* {
        // Used for the two numbers only; autoRecord is ignored here.
        const PracticeRouteArgs where = PracticeRouteArgs::fromState(state);
        const auto args = state.extra.value<AssessmentRouteArgs>();
        // Dereferences the result without a check. The build function in appRoutes makes sure it
        // is present first, and another caller has to do the same.
        return new AssessmentResultScreen(*c, {where.episodeId, where.segmentIndex, *args.result, args.recordingPath});
    };
    auto summary = [c](const RouteState& state) -> QWidget* {
        return new EpisodeSummaryScreen(*c, EpisodeRouteArgs::fromState(state).episodeId);
    };
    // Filled by position, and the members share one type, so a swapped pair would compile and open
    // the wrong screens. Keep this in the order of the struct.
    return ScreenFactory{home, progress, review, episode, summary, practice, result};
}

QList<RouteDef> appRoutes(AppContainer&, ScreenFactory screens)
{
    const QStringList episodeInts{routes::parameter::episodeId};
    const QStringList segmentInts{routes::parameter::segmentIndex};

    // The tree is built from the leaves up because a parent stores copies of its children: a
    // change to a child after it was added would not reach the table.
    RouteDef result;
    result.pattern = routes::pattern::result;
    result.key = [](const RouteState& s) { return std::optional<QString>(resultScreenKey(s)); };
    result.build = [screens](const RouteState& s) -> QWidget* {
        // The result travels in the state's extra and not in the location, so a location opened by
        // itself has none. The second test covers arguments that are there but carry no result.
        if (!s.extra.canConvert<AssessmentRouteArgs>() || !s.extra.value<AssessmentRouteArgs>().result)
            return new MissingResultPage;
        return screens.result(s);
    };

    RouteDef segment;
    segment.pattern = routes::pattern::segment;
    // Each level lists just the parameter it adds; episodeId is declared on the parent route.
    segment.integerParameters = segmentInts;
    segment.key = [](const RouteState& s) { return std::optional<QString>(practiceScreenKey(s)); };
    segment.build = screens.practice;
    segment.routes = {result};

    RouteDef summary;
    summary.pattern = routes::pattern::summary;
    summary.build = screens.summary;

    RouteDef episode;
    episode.pattern = routes::pattern::episode;
    episode.integerParameters = episodeInts;
    episode.build = screens.episode;
    episode.routes = {summary, segment};

    RouteDef progress;
    progress.pattern = routes::pattern::progress;
    progress.build = screens.progress;

    RouteDef review;
    review.pattern = routes::pattern::review;
    review.build = screens.review;

    RouteDef home;
    home.pattern = routes::pattern::home;
    home.build = screens.home;
    home.routes = {progress, review, episode};
    // One root is enough, since the other routes are nested below home.
    return {home};
}

} // namespace kestrune
