/*
 * Builds the light theme once and derives from it what widgets need. light() creates it on first
 * use through buildLight, which fills the colour scheme first and then copies from it into the
 * element, top bar and card styles. palette() maps the same roles onto Qt's own, while withAlpha
 * and contrastRatio work on colours passed to them and touch no theme.
 */
#include "core/theme/app_theme.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {
// The value is read as 0xAARRGGBB with its alpha kept; the QColor constructor that takes a QRgb
// would ignore the alpha byte.
QColor argb(QRgb value)
{
    return QColor::fromRgba(value);
}

// The family is left to the application's default font. Because the theme is built only once, that
// font should be set before the first call of light(). Spacing is in pixels, and 0 leaves the
// font's own spacing.
QFont textStyle(int pixelSize, QFont::Weight weight, double letterSpacing = 0)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

TextStyles buildTextStyles()
{
    TextStyles t;
    t.headlineMedium = textStyle(28, QFont::Normal);
    t.headlineSmall = textStyle(24, QFont::Normal);
    t.titleLarge = textStyle(22, QFont::Normal);
    t.titleMedium = textStyle(16, QFont::Medium, 0.15);
    t.titleSmall = textStyle(14, QFont::Medium, 0.1);
    t.labelLarge = textStyle(14, QFont::Medium, 0.1);
    t.labelMedium = textStyle(12, QFont::Medium, 0.5);
    t.labelSmall = textStyle(11, QFont::Medium, 0.5);
    t.bodyLarge = textStyle(16, QFont::Normal, 0.5);
    t.bodyMedium = textStyle(14, QFont::Normal, 0.25);
    t.bodySmall = textStyle(12, QFont::Normal, 0.4);
    return t;
}

AppTheme buildLight()
{
    AppTheme theme;
    // The seed is only recorded. The roles below are literal values, so a new seed needs a newly
    // generated set of them.
    theme.seed = argb(0xFF1B6B5C);
    ColorScheme& c = theme.colors;
    c.primary = argb(0xFF076B5B);
    c.onPrimary = argb(0xFFFFFFFF);
    c.primaryContainer = argb(0xFFA0F2DD);
    c.onPrimaryContainer = argb(0xFF005144);
    c.secondary = argb(0xFF4B635C);
    c.onSecondary = argb(0xFFFFFFFF);
    c.secondaryContainer = argb(0xFFCDE8DF);
    c.onSecondaryContainer = argb(0xFF334B45);
    c.tertiary = argb(0xFF436278);
    c.onTertiary = argb(0xFFFFFFFF);
    c.tertiaryContainer = argb(0xFFC8E6FF);
    c.onTertiaryContainer = argb(0xFF2A4A5F);
    c.error = argb(0xFFBA1A1A);
    c.onError = argb(0xFFFFFFFF);
    c.errorContainer = argb(0xFFFFDAD6);
    c.onErrorContainer = argb(0xFF93000A);
    c.surface = argb(0xFFF5FBF7);
    c.onSurface = argb(0xFF171D1B);
    c.onSurfaceVariant = argb(0xFF3F4946);
    c.surfaceVariant = argb(0xFFDBE5E0);
    c.surfaceContainerLowest = argb(0xFFFFFFFF);
    c.surfaceContainerLow = argb(0xFFEFF5F1);
    c.surfaceContainer = argb(0xFFE9EFEC);
    c.surfaceContainerHigh = argb(0xFFE3EAE6);
    c.surfaceContainerHighest = argb(0xFFDEE4E0);
    c.outline = argb(0xFF6F7976);
    c.outlineVariant = argb(0xFFBFC9C4);
    c.inverseSurface = argb(0xFF2B3230);
    c.inversePrimary = argb(0xFF84D6C2);
    c.shadow = argb(0xFF000000);
    c.scrim = argb(0xFF000000);
    c.background = argb(0xFFF5FBF7);
    c.onBackground = argb(0xFF171D1B);

    // These are copies, so the scheme must be filled before this point, and a later change to a
    // role would not reach them.
    theme.elements.scoreDisc = c.inverseSurface;
    theme.elements.onScoreDisc = c.surfaceContainerLowest;
    // The two ring colours contrast at about 13:1. The worst fill lies midway between them and
    // still gets about 3.6:1, the square root of 13, against either, which keeps the promised 3:1.
    theme.elements.focusRingOuter = c.inverseSurface;
    theme.elements.focusRingInner = c.surfaceContainerLowest;
    // Outside the tonal scheme on purpose: the speaker and the warnings must not read as the brand.
    theme.elements.speakerVoice = QColor::fromRgba(0xFFE8F4FC);
    theme.elements.speakerVoiceEdge = QColor::fromRgba(0xFF5EB3E8);
    theme.elements.onSpeakerVoice = QColor::fromRgba(0xFF1A6FA8);
    theme.elements.unreachableBand = QColor::fromRgba(0xFFFFE0B2);
    theme.elements.scorerMissingBand = QColor::fromRgba(0xFFFFECB3);
    theme.elements.onScorerMissingBand = QColor::fromRgba(0xFF4E342E);

    theme.topBar.background = c.surface;
    theme.topBar.foreground = c.onSurface;
    theme.topBar.elevation = 0;
    theme.topBar.centerTitle = true;

    // Works on a copy, so the scheme's role stays opaque while the card lets 65 percent of what
    // lies behind it through.
    QColor cardFill = c.surfaceContainerHighest.isValid() ? c.surfaceContainerHighest : c.surface;
    cardFill.setAlphaF(0.35f);
    theme.card.fill = cardFill;
    theme.card.elevation = 0;
    theme.card.radius = 12;
    theme.text = buildTextStyles();
    return theme;
}
} // namespace

const AppTheme& AppTheme::light()
{
    // A local static is initialised once even when threads race for it, and the reference stays
    // valid until the program exits.
    static const AppTheme theme = buildLight();
    return theme;
}

QColor AppTheme::withAlpha(QColor color, double opacity)
{
    // Multiplies rather than replaces the alpha: the card fill at 0.35 with an opacity of 0.5 ends
    // at 0.175, while an opaque colour simply takes the opacity.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QPalette AppTheme::palette() const
{
    const ColorScheme& c = colors;
    QPalette p;
    p.setColor(QPalette::Window, c.surface);
    p.setColor(QPalette::WindowText, c.onSurface);
    p.setColor(QPalette::Base, c.surfaceContainerLowest);
    p.setColor(QPalette::AlternateBase, c.surfaceContainerLow);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    p.setColor(QPalette::Button, c.surfaceContainerLow);
    p.setColor(QPalette::ButtonText, c.primary);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::ToolTipBase, c.inverseSurface);
    p.setColor(QPalette::ToolTipText, c.surfaceContainerLowest);
    p.setColor(QPalette::Link, c.primary);
    p.setColor(QPalette::Mid, c.outlineVariant);
    p.setColor(QPalette::Dark, c.outline);
    p.setColor(QPalette::Shadow, c.shadow);
    // setColor without a group sets a role for every group, so the disabled colours must come
    // after the general ones or they would be overwritten.
    QColor disabled = c.onSurface;
    disabled.setAlphaF(0.38f);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return p;
}

double AppTheme::contrastRatio(const QColor& a, const QColor& b)
{
    auto luminance = [](const QColor& c) {
        // Undoes the sRGB transfer curve, since luminance is a sum of linear light: a channel of
        // 0.5 becomes about 0.214. Values near black use the curve's straight part.
        auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Taking the lighter colour on top makes the argument order irrelevant. White on black gives
    // 1.05 / 0.05 = 21, equal colours give 1, and the added 0.05 keeps black from dividing by
    // zero. Alpha plays no part, so blend translucent colours first.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace kestrune
