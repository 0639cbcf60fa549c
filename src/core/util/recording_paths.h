#pragma once

#include "core/platform/paths.h"

#include <QString>

namespace kestrune {

// The folder of the learner's saved segment recordings: "recordings" in the documents folder.
QString recordingsDirectory(const Paths& paths);

} // namespace kestrune
