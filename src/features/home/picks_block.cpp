/*
 * Lays out the top of the home page as one column and turns its clicks into signals, leaving it to
 * the receiver what opens. The constructor fills _cards while it builds the sideways strip, and
 * loadThumbnails later walks that list, so the block can be shown before a cover has arrived.
 */
#include "features/home/picks_block.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "features/home/editor_pick_card.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/scroll_area.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kestrune {

PicksBlock::PicksBlock(const AppTheme& theme, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("picksBlock"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(space::l, space::l, space::l, space::l);
    v->setSpacing(space::m);

    auto* add = new MaterialButton(MaterialButton::Kind::Filled, QStringLiteral("Add YouTube video"), this);
    add->setObjectName(QStringLiteral("addVideoButton"));
    add->setIconName(QStringLiteral("smart_display"));
    add->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(add, &QAbstractButton::clicked, this, &PicksBlock::addRequested);
    v->addWidget(add);
    v->addWidget(themedLabel(QStringLiteral("Built to respect creators: your practice streams from YouTube, so their video gets "
                                            "the views — not a copy."),
                             theme.text.bodySmall, theme.colors.onSurfaceVariant, this));
    v->addSpacing(space::xs);
    QFont heading = theme.text.titleMedium;
    heading.setWeight(QFont::DemiBold);
    v->addWidget(themedLabel(QStringLiteral("Editor's picks"), heading, theme.colors.onSurface, this));
    v->addWidget(themedLabel(QStringLiteral("Try these captioned clips — tap a cover to start."), theme.text.bodySmall,
                             theme.colors.onSurfaceVariant, this));

    auto* strip = new QWidget;
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(space::m);
    for (const EditorPick& pick : editorPicks()) {
        auto* card = new EditorPickCard(pick, theme, strip);
        // The pick is captured by value because the loop's reference no longer exists when the
        // card is clicked.
        connect(card, &QAbstractButton::clicked, this, [this, pick] { emit pickOpened(pick); });
        row->addWidget(card);
        _cards << card;
    }
    row->addStretch(1);
    auto* picks = themedScrollArea(this);
    picks->setObjectName(QStringLiteral("picksRow"));
    picks->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip was made without a parent; setWidget hands it to the scroll area, which deletes it
    // along with the cards.
    picks->setWidget(strip);
    // QScrollArea::setWidget turns the widget's background filling on, so this must come after it.
    strip->setAutoFillBackground(false);
    picks->viewport()->setAutoFillBackground(false);
    // Room for the horizontal bar is added below the cards: with a bar 12 high, 168 + 12 = 180.
    picks->setFixedHeight(stripHeight + picks->horizontalScrollBar()->sizeHint().height());
    v->addWidget(picks);
}

void PicksBlock::loadThumbnails(ThumbnailLoader* loader)
{
    // The lambda holds a plain pointer, so the card is also passed to the loader as the object the
    // callback depends on.
    for (EditorPickCard* card : _cards)
        loader->load(card->pick().thumbnailUrl(), card, [card](const QPixmap& image) { card->setThumbnail(image); });
}

} // namespace kestrune
