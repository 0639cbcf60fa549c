#include "ui/scroll_area.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"

#include <QScrollBar>

namespace kestrune {

void themeScrollBar(QScrollBar* bar)
{
    const ColorScheme& c = AppTheme::light().colors;
    const int side = size::scrollBar;
    const QString handle = AppTheme::withAlpha(c.onSurfaceVariant, 0.45).name(QColor::HexArgb);
    const QString hover = AppTheme::withAlpha(c.onSurfaceVariant, 0.7).name(QColor::HexArgb);
    bar->setStyleSheet(QStringLiteral("QScrollBar { background: transparent; border: none; margin: 0; }"
                                      "QScrollBar:vertical { width: %1px; }"
                                      "QScrollBar:horizontal { height: %1px; }"
                                      "QScrollBar::handle { background: %2; border-radius: %3px; }"
                                      "QScrollBar::handle:hover { background: %4; }"
                                      "QScrollBar::handle:vertical { min-height: 32px; margin: 0 1px; }"
                                      "QScrollBar::handle:horizontal { min-width: 32px; margin: 1px 0; }"
                                      "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
                                      "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
                           .arg(side)
                           .arg(handle)
                           .arg(side / 2 - 1)
                           .arg(hover));
}

QScrollArea* themedScrollArea(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    themeScrollBar(scroll->verticalScrollBar());
    themeScrollBar(scroll->horizontalScrollBar());
    return scroll;
}

} // namespace kestrune
