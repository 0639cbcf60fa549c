/*
 * Builds the header's row once and then refills it: the constructor lays out the word, the pill
 * and the two buttons, and setWord gives the word and the pill their content. The buttons only
 * pass clicks on as signals, so copying and closing are left to whoever connects to them.
 */
#include "features/shadow/word_sheet_header.h"

#include "core/theme/app_theme.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/practice/score_views.h"

#include <QHBoxLayout>
#include <QLabel>

namespace kestrune {

// The theme is kept by reference and must outlive the header.
WordSheetHeader::WordSheetHeader(const AppTheme& theme, QWidget* parent) : QWidget(parent), _theme(theme)
{
    setObjectName(QStringLiteral("wordSheetHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(QMargins());
    row->setSpacing(_style.spacing);
    QFont headline = theme.text.headlineMedium;
    headline.setBold(true);
    // Empty until the first setWord call.
    _word = themedLabel(QString(), headline, theme.colors.onSurface, this);
    _word->setObjectName(QStringLiteral("dictionaryWord"));
    _word->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The only item with a stretch factor: it takes the spare width and pushes the pill and
    // buttons to the far end.
    row->addWidget(_word, 1, Qt::AlignTop);
    _pill = _accuracyPill();
    row->addWidget(_pill, 0, Qt::AlignVCenter);
    auto* copy = new IconButton(QStringLiteral("content_copy"), QStringLiteral("Copy word"), this);
    copy->setObjectName(QStringLiteral("copyWord"));
    connect(copy, &QAbstractButton::clicked, this, &WordSheetHeader::copyRequested);
    row->addWidget(copy, 0, Qt::AlignVCenter);
    auto* close = new IconButton(QStringLiteral("close"), QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeDictionary"));
    connect(close, &QAbstractButton::clicked, this, &WordSheetHeader::closeRequested);
    row->addWidget(close, 0, Qt::AlignVCenter);
}

// The word's accuracy in its colour on a 15 % tint of it; setWord gives both.
FilledLabel* WordSheetHeader::_accuracyPill()
{
    const AppTheme& theme = _theme;
    // Transparent and onSurface are placeholders that setWord replaces.
    auto* pill = new FilledLabel(QString(), Qt::transparent, theme.colors.onSurface, _style.pillRadius, this);
    pill->setObjectName(QStringLiteral("accuracyPill"));
    pill->setContentsMargins(_style.pillSidePadding, _style.pillEndPadding, _style.pillSidePadding, _style.pillEndPadding);
    pill->setAlignment(Qt::AlignCenter);
    QFont f = theme.text.labelLarge;
    f.setBold(true);
    pill->setFont(f);
    // Keeps the pill at the size its text and padding ask for, so the row cannot stretch it.
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return pill;
}

// Can be called again for another word; text, score and both pill colours are replaced together.
void WordSheetHeader::setWord(const QString& text, double accuracy, const QColor& color)
{
    _word->setText(text);
    _pill->setText(wholeScoreText(accuracy));
    _pill->setColors(AppTheme::withAlpha(color, 0.15), color);
}

} // namespace kestrune
