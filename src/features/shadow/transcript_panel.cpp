/*
 * Shows a heading above a scrolling, selectable transcript, on a rounded background that the panel
 * paints itself. The scroll area and the text stay unfilled so that this background is seen behind
 * them.
 */
#include "features/shadow/transcript_panel.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "features/account/paragraph_label.h"
#include "ui/labels.h"
#include "ui/scroll_area.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrune {

TranscriptPanel::TranscriptPanel(const QString& transcript, const AppTheme& theme, QWidget* parent)
    : QWidget(parent), _theme(theme)
{
    setObjectName(QStringLiteral("transcriptPanel"));
    auto* layout = new QVBoxLayout(this);
    // The right margin is space::xs because heading and text each add space::m on that side, which
    // lets the scroll area reach closer to the edge than the words do.
    layout->setContentsMargins(space::l, space::m, space::xs, space::m);
    layout->setSpacing(space::s);
    auto* heading = themedLabel(QStringLiteral("Full text"), theme.text.titleSmall, theme.colors.onSurface, this);
    heading->setObjectName(QStringLiteral("transcriptHeading"));
    heading->setContentsMargins(0, 0, space::m, 0);
    layout->addWidget(heading);

    const bool empty = transcript.isEmpty();
    auto* text = new ParagraphLabel(theme.text.bodyMedium, empty ? theme.colors.onSurfaceVariant : theme.colors.onSurface,
                                    empty ? 1.35 : 1.5);
    text->setObjectName(QStringLiteral("transcriptText"));
    text->setParagraph(empty ? QStringLiteral("No spoken lines were found for this episode.") : transcript);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setContentsMargins(0, 0, space::m, 0);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* scroll = themedScrollArea(this);
    scroll->setObjectName(QStringLiteral("transcriptScroll"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The text takes the viewport's width, which matters because there is no horizontal bar to
    // reach anything wider.
    scroll->setWidgetResizable(true);
    scroll->setWidget(text);
    // The panel's own fill shows through.
    scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget, which turns the fill on for the widget it is given.
    text->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
}

void TranscriptPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Only the rounded shape is filled, so the corners outside it keep what lies behind the panel.
    shape.addRoundedRect(QRectF(rect()), radius::l, radius::l);
    painter.fillPath(shape, _theme.colors.surfaceContainerLow);
}

} // namespace kestrune
