#pragma once

// Sizes every control and screen takes its metrics from, in device-independent pixels, so
// that one change moves the whole program. Colours live in AppTheme, by role.

namespace kestrune {

// Gaps between and inside controls: the Material 4-point grid.
namespace space {
constexpr int none = 0;
constexpr int xxs = 2;
constexpr int xs = 4;
constexpr int s = 8;
constexpr int m = 12;
constexpr int l = 16;
constexpr int xl = 24;
constexpr int xxl = 32;
} // namespace space

// Corner radii.
namespace radius {
constexpr int xs = 4;
constexpr int s = 8;
constexpr int m = 12;
constexpr int l = 16;
constexpr int xl = 20;
constexpr int sheet = 28;
} // namespace radius

// Fixed extents of recurring elements.
namespace size {
constexpr int topBar = 64;
constexpr int button = 40;
constexpr int iconButton = 40;
constexpr int icon = 24;
constexpr int smallIcon = 18;
constexpr int badge = 40;
constexpr int listRow = 76;
constexpr int divider = 1;
constexpr int focusRing = 2;
constexpr int scrollBar = 8;
constexpr int spinner = 40;
constexpr int smallSpinner = 20;
constexpr int mediumSpinner = 32;
// Round controls of the practice rows: a small side control, a labelled action, the main one.
constexpr int smallRound = 52;
constexpr int roundAction = 64;
constexpr int largeRound = 76;
// The microphone glyph inside the large round control.
constexpr int largeRoundGlyph = 28;
// The live level display while recording.
constexpr int levelMeter = 88;
} // namespace size

// Pixel sizes of text outside the type scale.
namespace fontSize {
constexpr int caption = 11;
constexpr int banner = 13;
constexpr int chip = 14;
// The label under a round action, and a score inside a round badge.
constexpr int roundLabel = 12;
constexpr int roundScore = 16;
} // namespace fontSize

} // namespace kestrune
