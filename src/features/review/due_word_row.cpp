/*
 * Draws one due word as a card: its text, a small trend of recent scores, the last score as a
 * pill, and buttons for the dictionary and for practising. ScoreTrend paints itself from its own
 * copy of the scores, placing each through yFor. DueWordRow only emits requests; a click on the
 * card's free area asks for the same practice as the button.
 */
#include "features/review/due_word_row.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "core/theme/score_bands.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/practice/score_views.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {
constexpr int trendWidth = 72;
constexpr int trendHeight = 28;
constexpr int pillWidth = 44;
constexpr int pillHeight = 28;

QString timesText(int times)
{
    // Zero falls through to the general form and reads "0 times".
    if (times == 1)
        return QStringLiteral("once");
    if (times == 2)
        return QStringLiteral("twice");
    return QStringLiteral("%1 times").arg(times);
}
} // namespace

ScoreTrend::ScoreTrend(const QList<double>& scores, const AppTheme& theme, QWidget* parent)
    : QWidget(parent), _scores(scores), _theme(theme)
{
    setObjectName(QStringLiteral("scoreTrend"));
    setFixedSize(trendWidth, trendHeight);
    QStringList spoken;
    // The drawing means nothing to a screen reader, so the same scores are given as text, which
    // also serves as the tooltip.
    for (double score : scores)
        spoken << wholeScoreText(score);
    setAccessibleName(QStringLiteral("Recent scores: ") + spoken.join(QStringLiteral(", ")));
    setToolTip(accessibleName());
}

// Widget coordinates grow downwards, so 100 maps to 0 and 0 to the full height: at height 22 a
// score of 75 gives 22 * 0.25 = 5.5. Scores outside 0 to 100 are clamped. NaN would pass through
// std::clamp unchanged, so non-finite scores, infinity included, count as 0.
qreal ScoreTrend::yFor(double score, qreal height)
{
    const double clamped = std::isfinite(score) ? std::clamp(score, 0.0, 100.0) : 0.0;
    return height * (1.0 - clamped / 100.0);
}

QSize ScoreTrend::sizeHint() const
{
    return {trendWidth, trendHeight};
}

void ScoreTrend::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& colors = _theme.colors;
    // Equals the radius of the end dot, so a dot at the right edge or at a score of 0 or 100 is
    // not cut off.
    const qreal pad = 3;
    const qreal h = height() - 2 * pad;
    const qreal w = width() - 2 * pad;
    // The red band's upper edge, where a word leaves the review's misses.
    const qreal missLine = pad + yFor(ScoreBands::fairFrom, h);
    p.setPen(QPen(colors.outlineVariant, 1, Qt::DashLine));
    // Drawn first so that the trend lies over it; with no scores it is all that shows.
    p.drawLine(QPointF(pad, missLine), QPointF(pad + w, missLine));
    if (_scores.isEmpty())
        return;
    // The points span the full width: four scores over 66 pixels are 22 apart, at x = 3, 25, 47
    // and 69. A single score would divide by zero, so it gets no step and is centred at x = 36.
    const qreal step = _scores.size() > 1 ? w / (_scores.size() - 1) : 0;
    QPainterPath line;
    for (int i = 0; i < _scores.size(); ++i) {
        const QPointF point(pad + (_scores.size() > 1 ? i * step : w / 2), pad + yFor(_scores[i], h));
        if (i == 0)
            line.moveTo(point);
        else
            line.lineTo(point);
    }
    p.setPen(QPen(colors.onSurfaceVariant, 1.5));
    // With one score the path is a lone moveTo and paints no line, leaving just the dot.
    p.drawPath(line);
    // The last score as a dot in its band's colour.
    const double last = _scores.last();
    const QPointF end(pad + (_scores.size() > 1 ? (_scores.size() - 1) * step : w / 2), pad + yFor(last, h));
    p.setPen(Qt::NoPen);
    p.setBrush(_colorForAccuracy(last));
    p.drawEllipse(end, 3, 3);
}

QString DueWordRow::detailText(const ReviewWordState& state)
{
    QString text = QStringLiteral("Box %1 · missed %2").arg(state.box).arg(timesText(state.timesMissed));
    // The practice part is left out at zero, while the misses are shown for any count: "Box 2 ·
    // missed once · practised 3 times".
    if (state.timesPractised > 0)
        text += QStringLiteral(" · practised ") + timesText(state.timesPractised);
    return text;
}

DueWordRow::DueWordRow(const DueReviewWord& item, const AppTheme& theme, QWidget* parent) : Card(parent)
{
    const ReviewWordState& state = item.state;
    setObjectName(QStringLiteral("reviewWordRow"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(space::l, space::m, space::m, space::m);
    row->setSpacing(space::m);

    auto* text = new QVBoxLayout;
    text->setSpacing(space::xxs);
    auto* word = themedLabel(state.displayWord, theme.text.titleMedium, theme.colors.onSurface, this, false);
    word->setObjectName(QStringLiteral("reviewWord"));
    text->addWidget(word);
    auto* sentence = themedLabel(state.sentence, theme.text.bodyMedium, theme.colors.onSurfaceVariant, this);
    sentence->setObjectName(QStringLiteral("reviewSentence"));
    text->addWidget(sentence);
    auto* detail = themedLabel(detailText(state), theme.text.labelMedium, theme.colors.onSurfaceVariant, this, false);
    detail->setObjectName(QStringLiteral("reviewDetail"));
    text->addWidget(detail);
    // Only the text column stretches; the trend, pill and buttons keep their widths at the right.
    row->addLayout(text, 1);

    row->addWidget(new ScoreTrend(state.recentScores, theme, this), 0, Qt::AlignVCenter);
    const ScoreBand& band = ScoreBands::wordChip().forScore(state.lastScore);
    // A corner radius of half the height, 14 of 28, rounds the ends into semicircles.
    auto* score = new FilledLabel(wholeScoreText(state.lastScore), band.fill, band.ink, pillHeight / 2.0, this);
    score->setObjectName(QStringLiteral("reviewLastScore"));
    score->setAlignment(Qt::AlignCenter);
    score->setFixedSize(pillWidth, pillHeight);
    score->setFont(pixelFont(fontSize::chip, QFont::Bold));
    score->setToolTip(QStringLiteral("Last score"));
    row->addWidget(score, 0, Qt::AlignVCenter);

    auto* dictionary = new IconButton(QStringLiteral("menu_book"), QStringLiteral("Look up \"%1\"").arg(state.displayWord), this);
    dictionary->setObjectName(QStringLiteral("reviewDictionary"));
    connect(dictionary, &QAbstractButton::clicked, this, &DueWordRow::dictionaryRequested);
    row->addWidget(dictionary, 0, Qt::AlignVCenter);
    _practise = new MaterialButton(MaterialButton::Kind::Tonal, QStringLiteral("Practise"), this);
    _practise->setObjectName(QStringLiteral("reviewPractise"));
    _practise->setIconName(QStringLiteral("mic"));
    // The visible label is the same on every row, so the accessible name adds the word to tell the
    // buttons apart.
    _practise->setAccessibleName(QStringLiteral("Practise \"%1\"").arg(state.displayWord));
    connect(_practise, &QAbstractButton::clicked, this, &DueWordRow::practiseRequested);
    row->addWidget(_practise, 0, Qt::AlignVCenter);
}

void DueWordRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that was pressed even if the pointer has left it, so
    // dragging off the card before letting go cancels the click. A left click on one of the
    // buttons is accepted there and does not reach this handler, so practice is not requested
    // twice.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit practiseRequested();
    // The base handler runs after the signal, so a receiver must not delete the row before this
    // returns.
    Card::mouseReleaseEvent(event);
}

} // namespace kestrune
