#pragma once

#include "core/theme/metrics.h"

namespace kestrune {

// The metrics of the word sheets, each control's in one struct, all from the shared tokens.

// The compact row of a scored take: replay, record again and the accuracy disc.
struct CompactControlsStyle {
    int playDiameter = size::smallRound; // the replay control and the accuracy disc
    int recordDiameter = size::largeRound;
    int micGlyph = size::largeRoundGlyph;
    int gap = space::xl + space::xs;
    int padding = space::s; // above and below the row
    int discFont = fontSize::roundScore;
};

// The word practice, standalone in its own sheet or embedded in the dictionary sheet.
struct WordPracticeStyle {
    int sheetPadding = space::xl;
    int embeddedPadding = space::s; // above and below; the dictionary sheet holds the sides
    int headlineGap = space::s;
    int hintGap = space::s;
    int levelGap = space::l; // above and below the level display
    int levelHeight = size::levelMeter;
    int finishDiameter = size::roundAction;
    int finishLabel = fontSize::roundLabel;
    int spinner = size::mediumSpinner;
    int scoringGap = space::m;
    int listenGap = space::m; // between the listen buttons and below them
    int closeGap = space::s;
    int phonemesGap = space::s;
    int actionsGap = space::xs;
};

// The dictionary sheet's frame: header, scrolling body, and the microphone below.
struct WordDictionaryStyle {
    int sideInset = space::xl;
    int topInset = space::m;
    int bottomInset = space::l;
    int bodyGap = space::l; // between the header and the entry
    int practiceGap = space::s;
    int micGap = space::m;
    int micPadding = space::s;
};

// The header: the word, its accuracy pill, copy and close.
struct WordSheetHeaderStyle {
    int spacing = space::s;
    int pillRadius = radius::xl;
    int pillSidePadding = space::m;
    int pillEndPadding = space::xs;
};

// The entry: phonetic rows, gloss and meanings, or a spinner while it loads.
struct DictionaryEntryStyle {
    int spinner = size::mediumSpinner;
    int loadingGap = space::xl; // above and below the spinner
    int rowGap = space::s;      // between the UK and US rows
    int sectionGap = space::m;  // before the gloss, the meanings and the rows under an error
    int meaningGap = space::s;
};

} // namespace kestrune
