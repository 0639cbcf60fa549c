#pragma once

#include "ui/router/router.h"

namespace kestrune {

class AppContainer;

// Arguments the program's screens read from their locations.
struct EpisodeRouteArgs {
    qint64 episodeId = 0;
    static EpisodeRouteArgs fromState(const RouteState& state);
};

struct PracticeRouteArgs {
    qint64 episodeId = 0;
    qint64 segmentIndex = 0;
    // True when the query has a non-empty autoRecord, whatever its text.
    bool autoRecord = false;
    static PracticeRouteArgs fromState(const RouteState& state);
};

// "practice-<e>-<i>-<raw autoRecord>", the word null when the parameter is absent.
QString practiceScreenKey(const RouteState& state);
// "result-<e>-<i>".
QString resultScreenKey(const RouteState& state);

// Builds the page of a route. Screens that are not built yet show a plain page titled with
// their location.
struct ScreenFactory {
    std::function<QWidget*(const RouteState&)> home;
    std::function<QWidget*(const RouteState&)> progress;
    std::function<QWidget*(const RouteState&)> review;
    std::function<QWidget*(const RouteState&)> episode;
    std::function<QWidget*(const RouteState&)> summary;
    std::function<QWidget*(const RouteState&)> practice;
    std::function<QWidget*(const RouteState&)> result; // only called with AssessmentRouteArgs present
};

ScreenFactory defaultScreens(AppContainer& container);

// The program's route table: /, /progress, /review, /episode/:episodeId with summary and
// segment/:segmentIndex, and the segment's result.
QList<RouteDef> appRoutes(AppContainer& container, ScreenFactory screens);

} // namespace kestrune
