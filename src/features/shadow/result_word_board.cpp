#include "features/shadow/result_word_board.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/flow_layout.h"
#include "ui/labels.h"
#include "ui/layouts.h"
#include "ui/practice/score_views.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestrune {

const QString ResultWordBoard::hintText = QStringLiteral("Tap a word for dictionary. Long-press to shadow and score a word.");
const QString ResultWordBoard::noWordsText = QStringLiteral("No per-word scores for this attempt.");

ResultWordBoard::ResultWordBoard(const AppTheme& theme, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("resultWordBoard"));
    const QFont muted = pixelFont(fontSize::chip, QFont::Normal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _reference = themedLabel(QString(), theme.text.titleMedium, theme.colors.onSurface, this);
    _reference->setObjectName(QStringLiteral("referenceText"));
    _reference->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_reference);
    column->addSpacing(space::s);

    auto* hint = themedLabel(hintText, muted, theme.colors.onSurfaceVariant, this);
    hint->setObjectName(QStringLiteral("wordHint"));
    column->addWidget(hint);
    column->addSpacing(space::s);

    _noWords = themedLabel(noWordsText, muted, theme.colors.onSurfaceVariant, this);
    _noWords->setObjectName(QStringLiteral("noWordScores"));
    column->addWidget(_noWords);

    _chipArea = new QWidget(this);
    _chipArea->setObjectName(QStringLiteral("wordChips"));
    _flow = new FlowLayout(chipGap, chipGap, _chipArea);
    column->addWidget(_chipArea);

    _recognized = new QWidget(this);
    _recognized->setObjectName(QStringLiteral("recognizedBlock"));
    auto* recognized = new QVBoxLayout(_recognized);
    recognized->setContentsMargins(0, space::l, 0, 0);
    recognized->setSpacing(space::xs);
    auto* heading = themedLabel(QStringLiteral("Recognized"), theme.text.labelLarge, theme.colors.onSurfaceVariant, _recognized);
    heading->setObjectName(QStringLiteral("recognizedHeading"));
    recognized->addWidget(heading);
    _recognizedText = themedLabel(QString(), theme.text.bodyLarge, theme.colors.onSurface, _recognized);
    _recognizedText->setObjectName(QStringLiteral("recognizedText"));
    _recognizedText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    recognized->addWidget(_recognizedText);
    column->addWidget(_recognized);
    column->addStretch(1);
}

void ResultWordBoard::setContent(const ResultWordBoardContent& content)
{
    // _drawn is needed because default content equals the initial _content: without it, a first
    // call with empty content would return here and leave the blocks' visibility unset.
    if (_drawn && content == _content)
        return;
    _drawn = true;
    _content = content;
    _reference->setVisible(content.referenceText.has_value());
    _reference->setText(content.referenceText.value_or(QString()));
    const bool hasWords = !content.result.words.isEmpty();
    _noWords->setVisible(!hasWords);
    _chipArea->setVisible(hasWords);
    _rebuildChips();
    // A missing text and an empty one count the same: the whole block hides, heading included.
    const QString recognized = content.result.recognizedText.value_or(QString());
    _recognized->setVisible(!recognized.isEmpty());
    _recognizedText->setText(recognized);
}

void ResultWordBoard::_rebuildChips()
{
    // Later, not now: the old chip may be the one whose press is being handled.
    clearLayout(_flow, WidgetDeletion::Later);
    const auto& words = _content.result.words;
    for (int i = 0; i < words.size(); ++i) {
        const double accuracy = words[i].accuracy;
        // Each callback captures i by value, so a chip keeps its own index after the loop.
        // Repeated words stay distinct: in "the cat the", the two chips for "the" report 0 and 2.
        // The practised set is looked up by the same index.
        auto* chip = new WordScoreChip(words[i].word, _colorForAccuracy(accuracy), wordChipFill(accuracy),
                                       _content.practised.contains(i), [this, i] { emit wordTapped(i); },
                                       [this, i] { emit wordLongPressed(i); }, _chipArea);
        chip->setProperty("wordIndex", i);
        chip->setToolTip(QStringLiteral("%1 · %2").arg(words[i].word, wholeScoreText(accuracy)));
        _flow->addWidget(chip);
    }
    _flow->invalidate();
}

QList<WordScoreChip*> ResultWordBoard::chips() const
{
    QList<WordScoreChip*> out;
    for (int i = 0; i < _flow->count(); ++i) {
        // Chips come out in word order, because they were added by rising index. The cast gives
        // null for an item without a chip, also when the item has no widget, and such items are
        // skipped.
        if (auto* chip = qobject_cast<WordScoreChip*>(_flow->itemAt(i)->widget()))
            out << chip;
    }
    return out;
}

} // namespace kestrune
