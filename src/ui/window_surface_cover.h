#pragma once

#include <functional>

class QWidget;

namespace kestrune {

// The first child drawn through OpenGL that a window takes (a web view) makes Qt build the
// window's native window anew, with a surface OpenGL can draw on, and the new one shows black
// until its first frame. Runs add, which puts such a child in, under a still picture of the
// window that stays on top until the rebuilt window has drawn. A window that is not on screen,
// or already has that surface, gets add at once. Nothing runs when context is gone by then.
void addUnderWindowCover(QWidget* context, std::function<void()> add);

// Whether a window showing widget still has to change its surface for an OpenGL child.
bool windowNeedsOpenGlSurface(const QWidget* widget);

} // namespace kestrune
