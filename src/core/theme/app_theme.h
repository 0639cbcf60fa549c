#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

namespace kestrune {

// The Material 3 colour roles of the light scheme generated from the seed 0xFF1B6B5C.
struct ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, onSurfaceVariant, surfaceVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
    QColor outline, outlineVariant, inverseSurface, inversePrimary;
    QColor shadow, scrim, background, onBackground;
};

// Roles of the program's own elements, each taken from a role of the scheme.
struct ElementColors {
    QColor scoreDisc, onScoreDisc; // a take's accuracy in a dark disc
    // The speaker's voice: blue beside the learner's green.
    QColor speakerVoice, speakerVoiceEdge, onSpeakerVoice;
    // The keyboard focus ring: a dark line outside a light one, so that one of the two stands
    // at least 3:1 against any fill, light or dark, the ring crosses.
    QColor focusRingOuter, focusRingInner;
    // Warning bands: a backend that cannot be reached, a backend without a scorer.
    QColor unreachableBand, scorerMissingBand, onScorerMissingBand;
};

struct TopBarStyle {
    QColor background;
    QColor foreground;
    int elevation = 0;
    bool centerTitle = true;
    int height = 64;
};

struct CardStyle {
    QColor fill;
    int elevation = 0;
    int radius = 12;
};

// The Material 3 type scale, in pixels on the desktop.
struct TextStyles {
    QFont headlineMedium, headlineSmall, titleLarge, titleMedium, titleSmall;
    QFont labelLarge, labelMedium, labelSmall;
    QFont bodyLarge, bodyMedium, bodySmall;
};

// The program's only theme. Controls take their colours from here by role.
struct AppTheme {
    QColor seed;
    ColorScheme colors;
    ElementColors elements;
    TopBarStyle topBar;
    CardStyle card;
    TextStyles text;

    static const AppTheme& light();

    // A widget palette from the colour roles, for the controls Qt draws itself.
    QPalette palette() const;

    // A colour role at the given opacity (0..1).
    static QColor withAlpha(QColor color, double opacity);
    // WCAG contrast ratio of two opaque colours, 1 to 21.
    static double contrastRatio(const QColor& a, const QColor& b);
};

} // namespace kestrune
