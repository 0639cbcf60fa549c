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
}

void ResultScoreHeader::setScores(double pronunciation, double fluency, double accuracy)
{
    const auto scores = std::make_tuple(pronunciation, fluency, accuracy);
    if (_shown == scores)
        return;
    _shown = scores;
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
