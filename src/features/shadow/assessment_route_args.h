#pragma once

#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>

namespace kestrune {

struct AssessResult;

// What accompanies a navigation to a result location: the assessment to show and the
// learner's recording of the segment, when that file exists. Never stored.
struct AssessmentRouteArgs {
    std::shared_ptr<const AssessResult> result; // required
    std::optional<QString> recordingPath;
};

} // namespace kestrune

Q_DECLARE_METATYPE(kestrune::AssessmentRouteArgs)
