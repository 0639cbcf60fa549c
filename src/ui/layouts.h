#pragma once

class QLayout;

namespace kestrune {

// Removes every item of the layout and deletes the widgets it held.
void clearLayout(QLayout* layout);

} // namespace kestrune
