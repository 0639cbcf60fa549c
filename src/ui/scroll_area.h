#pragma once

#include <QScrollArea>

namespace kestrune {

// A frameless scroll area around a resizable page, with thin themed scroll bars that show only
// when there is something to scroll.
QScrollArea* themedScrollArea(QWidget* parent = nullptr);

// Gives an existing scroll bar the thin themed look: a rounded handle, no arrow buttons.
void themeScrollBar(QScrollBar* bar);

} // namespace kestrune
