#pragma once

#include <functional>

class QWidget;

namespace kestrune {

// Runs work once the window showing widget has put a frame on screen: at its first exposure
// (a window not yet shown is awaited too), at once (queued) when it is on screen already, or
// after two seconds when it stays hidden. Work that a screen starts "after the first frame"
// (covers, the profile, the local server) thereby never holds that frame up; a plain zero
// timer from a show event would run before the window is even mapped. Nothing runs when
// widget is gone by then.
void afterFirstFrame(QWidget* widget, std::function<void()> work);

} // namespace kestrune
