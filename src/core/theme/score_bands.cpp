#include "core/theme/score_bands.h"

#include "core/theme/app_theme.h"

namespace kestrune {

namespace {
QColor rgb(QRgb value)
{
    return QColor::fromRgba(value);
}

constexpr double wordTint = 0.20;
} // namespace

const ScoreBand& ScoreBands::forScore(double score) const
{
    // Comparisons with NaN are false, so a missing number falls through to poor.
    if (score >= goodFrom)
        return good;
    if (score >= fairFrom)
        return fair;
    return poor;
}

const ScoreBands& ScoreBands::badge()
{
    // White on amber is about 2:1; the amber badge carries dark text instead.
    static const ScoreBands bands{
        {rgb(0xFF43A047), Qt::white},
        {rgb(0xFFFFA000), AppTheme::light().colors.onSurface},
        {rgb(0xFFE53935), Qt::white},
    };
    return bands;
}

const ScoreBands& ScoreBands::wordChip()
{
    // The amber ink is darker than its tint's colour: the bright amber reads at about 1.9:1.
    static const ScoreBands bands{
        {AppTheme::withAlpha(rgb(0xFF388E3C), wordTint), rgb(0xFF388E3C)},
        {AppTheme::withAlpha(rgb(0xFFFF8F00), wordTint), rgb(0xFF8A5300)},
        {AppTheme::withAlpha(rgb(0xFFD32F2F), wordTint), rgb(0xFFD32F2F)},
    };
    return bands;
}

const ScoreBands& ScoreBands::phoneme()
{
    static const ScoreBands bands{
        {rgb(0xFF43A047), rgb(0xFF43A047)},
        {rgb(0xFFF57C00), rgb(0xFFF57C00)},
        {rgb(0xFFE53935), rgb(0xFFE53935)},
    };
    return bands;
}

} // namespace kestrune
