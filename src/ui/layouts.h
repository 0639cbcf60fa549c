#pragma once

class QLayout;
class QWidget;

namespace kestrune {

enum class WidgetDeletion {
    Now,
    Later, // hidden now, deleted on the next turn: one of them may be handling the press that led here
};

// Removes every item of the layout and deletes the widgets it held.
void clearLayout(QLayout* layout, WidgetDeletion deletion = WidgetDeletion::Now);

// A thin full-width rule in the outline-variant colour, between list rows and sections.
QWidget* dividerLine(QWidget* parent, const char* objectName = "divider");

} // namespace kestrune
