#pragma once

#include <QScrollArea>

namespace kestrune {

enum class ScrollAreaHeight {
    Fill,    // takes the room it is given
    Content, // asks for its page's height, no more, and gives way when room is short
};

// A frameless scroll area around a resizable page, with thin themed scroll bars that show only
// when there is something to scroll.
QScrollArea* themedScrollArea(QWidget* parent = nullptr, ScrollAreaHeight height = ScrollAreaHeight::Fill);

// The wheel over `over` (a web view, say, which would keep it) scrolls `area` instead. Lasts as
// long as `over`.
void passWheelToScrollArea(QWidget* over, QAbstractScrollArea* area);

// Gives an existing scroll bar the thin themed look: a rounded handle, no arrow buttons.
void themeScrollBar(QScrollBar* bar);

} // namespace kestrune
