/*
 * Turns a ranking board into a column of widgets: the learner's place if they are listed, then one
 * row per entry with dividers between. Each setBoard() call clears the column and builds it again,
 * so no row state survives from one board to the next. The theme is held by reference and must
 * outlive the view, because rows are built from it on later calls.
 */
#include "features/account/ranking_board_view.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/labels.h"
#include "ui/layouts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrune {

namespace {

QFont weighted(QFont font, QFont::Weight weight)
{
    font.setWeight(weight);
    return font;
}

} // namespace

RankingBoardView::RankingBoardView(const AppTheme& theme, QWidget* parent) : QWidget(parent), _theme(theme)
{
    setObjectName(QStringLiteral("rankingBoard"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
}

// Rounds to one decimal and keeps a trailing zero: 72 gives "72.0". QString::number ignores the
// user's locale, so the separator is a point everywhere.
QString RankingBoardView::scoreText(double score)
{
    return QString::number(score, 'f', 1);
}

// Only a count of exactly 1 is singular: 1 gives "1 attempt", 0 gives "0 attempts", and 3 for a
// guest gives "Guest · 3 attempts".
QString RankingBoardView::attemptsText(qint64 attempts, bool isGuest)
{
    const QString count = QStringLiteral("%1 attempt%2").arg(attempts).arg(attempts == 1 ? QString() : QStringLiteral("s"));
    return isGuest ? QStringLiteral("Guest · ") + count : count;
}

// Replaces whatever was shown before. The place line is reset before the empty check, so an empty
// board cannot keep the place from an earlier one.
void RankingBoardView::setBoard(const RankingBoard& board, const QString& ownClientId, double score)
{
    clearLayout(_layout);
    _placeLine.clear();
    const AppTheme& theme = _theme;
    if (board.entries.isEmpty()) {
        auto* empty = themedLabel(QStringLiteral("No rankings yet — you are the first!"), theme.text.bodyLarge, theme.colors.onSurface, this);
        empty->setObjectName(QStringLiteral("rankingEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        _layout->addWidget(empty, 1);
        return;
    }
    // An entry without a place of its own gets its position in the list, counted from 1: the entry
    // at index 2 becomes #3. The header line and the rows share this, so they show the same
    // number.
    const auto placeOf = [&board](qsizetype index) { return board.entries[index].place.value_or(index + 1); };
    for (qsizetype i = 0; i < board.entries.size(); ++i) {
        // The first matching entry decides the place, though every matching entry is marked as own
        // in the rows below. The line shows the score passed in, while a row shows the score
        // stored in its entry, so the two can differ.
        if (board.entries[i].clientId == ownClientId) {
            _placeLine = QStringLiteral("Your place: #%1 · %2 / 100").arg(placeOf(i)).arg(scoreText(score));
            break;
        }
    }
    if (!_placeLine.isEmpty()) {
        auto* place = themedLabel(_placeLine, weighted(theme.text.titleSmall, QFont::DemiBold), theme.colors.primary, this);
        place->setObjectName(QStringLiteral("rankingPlace"));
        place->setContentsMargins(space::l, space::s, space::l, space::m);
        _layout->addWidget(place);
    }
    for (qsizetype i = 0; i < board.entries.size(); ++i) {
        // Dividers go before each row but the first, so 4 entries get 3 of them and none sits at
        // either end.
        if (i > 0)
            _layout->addWidget(dividerLine(this, "rankingDivider"));
        _layout->addWidget(_row(board.entries[i], placeOf(i), board.entries[i].clientId == ownClientId));
    }
    _layout->addStretch(1);
}

// Builds one row: place disc, name over attempts, score. An own row differs in object name,
// colours, font weight and the " (you)" suffix; the layout is the same, so the columns line up.
QWidget* RankingBoardView::_row(const RankingEntry& entry, qint64 place, bool own)
{
    const AppTheme& theme = _theme;
    const auto& c = theme.colors;
    auto* row = new QWidget(this);
    row->setObjectName(own ? QStringLiteral("rankingOwnRow") : QStringLiteral("rankingRow"));
    row->setMinimumHeight(size::listRow - space::s);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(space::l, space::s, space::xl, space::s);
    h->setSpacing(space::l);

    // The radius is half the badge side, which turns the square fixed size set below into a
    // circle.
    auto* disc = new FilledLabel(QString::number(place), own ? c.primaryContainer : c.surfaceContainerHighest,
                                 own ? c.onPrimaryContainer : c.onSurface, size::badge / 2.0, row);
    disc->setObjectName(QStringLiteral("rankingPlaceDisc"));
    disc->setFont(weighted(theme.text.labelLarge, QFont::Bold));
    disc->setAlignment(Qt::AlignCenter);
    disc->setFixedSize(size::badge, size::badge);
    h->addWidget(disc);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(space::xxs);
    const QString name = own ? entry.displayName + QStringLiteral(" (you)") : entry.displayName;
    auto* title = themedLabel(name, weighted(theme.text.bodyLarge, own ? QFont::Bold : QFont::Medium), c.onSurface, row);
    title->setObjectName(QStringLiteral("rankingName"));
    auto* subtitle = themedLabel(attemptsText(entry.attempts, entry.isGuest), theme.text.bodyMedium, c.onSurfaceVariant, row);
    subtitle->setObjectName(QStringLiteral("rankingAttempts"));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    // The names take the spare width, pushing the score to the right edge.
    h->addLayout(texts, 1);

    auto* score = themedLabel(scoreText(entry.score), weighted(theme.text.titleMedium, QFont::Bold), own ? c.primary : c.onSurface, row, false);
    score->setObjectName(QStringLiteral("rankingScore"));
    h->addWidget(score);
    return row;
}

} // namespace kestrune
