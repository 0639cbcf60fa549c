#pragma once

class QLayout;
class QWidget;

namespace kestrune {

// Removes every item of the layout and deletes the widgets it held.
void clearLayout(QLayout* layout);

// A thin full-width rule in the outline-variant colour, between list rows and sections.
QWidget* dividerLine(QWidget* parent, const char* objectName = "divider");

} // namespace kestrune
