#include "features/shadow/result_score_header.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/labels.h"
#include "ui/layouts.h"
#include "ui/practice/score_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrune {

ResultScoreHeader::ResultScoreHeader(const AppTheme& theme, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("resultScoreHeader"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::s);
    _tiles = new QHBoxLayout;
    _tiles->setContentsMargins(0, 0, 0, 0);
    _tiles->setSpacing(tileGap);
    column->addLayout(_tiles);
    _accuracy = themedLabel(QString(), theme.text.titleSmall, theme.colors.onSurfaceVariant, this, false);
    _accuracy->setObjectName(QStringLiteral("accuracyLine"));
    _accuracy->setAlignment(Qt::AlignHCenter);
    column->addWidget(_accuracy);
    _scorer = themedLabel(QString(), theme.text.bodySmall, theme.colors.onSurfaceVariant, this, false);
    _scorer->setObjectName(QStringLiteral("scoredByLine"));
    _scorer->setAlignment(Qt::AlignHCenter);
    _scorer->hide();
    column->addWidget(_scorer);
}

QString ResultScoreHeader::scoredByText(const QString& scorer)
{
    if (scorer == QLatin1String("local"))
        return QStringLiteral("Scored by the basic scorer");
    if (scorer == QLatin1String("azure"))
        return QStringLiteral("Scored by Azure Speech");
    if (scorer == QLatin1String("model"))
        return QStringLiteral("Scored by the pronunciation model");
    return QStringLiteral("Scored by the %1 scorer").arg(scorer);
}

void ResultScoreHeader::setScorer(const std::optional<QString>& scorer)
{
    const bool shown = scorer && !scorer->isEmpty();
    _scorer->setText(shown ? scoredByText(*scorer) : QString());
    _scorer->setVisible(shown);
}

void ResultScoreHeader::setScores(double pronunciation, double fluency, double accuracy)
{
    const auto scores = std::make_tuple(pronunciation, fluency, accuracy);
    // _shown is empty until the first call, so even three zeros are drawn once. Later calls with
    // the same three values keep the tiles.
    if (_shown == scores)
        return;
    _shown = scores;
    // The old pair must leave the row first, or the new tiles would stand beside it.
    clearLayout(_tiles);
    auto* first = new ScoreTile(QStringLiteral("Pronunciation"), pronunciation, false, this);
    first->setObjectName(QStringLiteral("pronunciationTile"));
    auto* second = new ScoreTile(QStringLiteral("Fluency"), fluency, false, this);
    second->setObjectName(QStringLiteral("fluencyTile"));
    _tiles->addWidget(first, 1);
    _tiles->addWidget(second, 1);
    _accuracy->setText(QStringLiteral("Accuracy ") + wholeScoreText(accuracy));
}

} // namespace kestrune
