/*
 * Builds the head of the summary once, in its constructor, as a column of labels with no later
 * updates. The average's caption and number exist only when there is an average, so an episode
 * without scores goes straight from title to counts. Fresh figures need a new widget.
 */
#include "features/shadow/summary_overview.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "features/shadow/episode_summary_data.h"
#include "ui/labels.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestrune {

SummaryOverview::SummaryOverview(const QString& title, std::optional<double> average, qint64 segments, qint64 attempts,
                                 const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("summaryOverview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(space::s);

    auto* headline = themedLabel(title, theme.text.headlineSmall, theme.colors.onSurface, this);
    headline->setObjectName(QStringLiteral("summaryTitle"));
    layout->addWidget(headline);
    if (average) {
        auto* caption = themedLabel(QStringLiteral("Average pronunciation (this episode)"), theme.text.labelLarge,
                                    theme.colors.onSurfaceVariant, this);
        caption->setObjectName(QStringLiteral("summaryAverageCaption"));
        QFont big = theme.text.headlineMedium;
        // Enlarges the theme's font by half in whole pixels: 28 becomes 28 * 3 / 2 = 42. A font
        // sized in points reports -1 for its pixel size, so it takes the fixed 42 instead.
        big.setPixelSize(big.pixelSize() > 0 ? big.pixelSize() * 3 / 2 : 42);
        big.setWeight(QFont::Bold);
        auto* number = themedLabel(averageScoreText(*average), big, theme.colors.primary, this);
        number->setObjectName(QStringLiteral("summaryAverage"));
        layout->addSpacing(space::xs);
        layout->addWidget(caption);
        layout->addWidget(number);
    }
    auto* counts = themedLabel(QStringLiteral("Segments: %1 · Attempts recorded: %2").arg(segments).arg(attempts),
                               theme.text.bodyMedium, theme.colors.onSurfaceVariant, this);
    counts->setObjectName(QStringLiteral("summaryCounts"));
    // Takes the optional itself, so there is a line of encouragement even without an average.
    auto* cheer = themedLabel(encouragementFor(average), theme.text.bodyLarge, theme.colors.onSurface, this);
    cheer->setObjectName(QStringLiteral("summaryEncouragement"));
    layout->addWidget(counts);
    layout->addWidget(cheer);
}

} // namespace kestrune
