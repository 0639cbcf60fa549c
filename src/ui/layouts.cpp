/*
 * Empties layouts, nested ones included, and builds divider lines.
 */
#include "ui/layouts.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"

#include <QLayout>
#include <QWidget>

namespace kestrune {

void clearLayout(QLayout* layout, WidgetDeletion deletion)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        // A nested layout is its own item, so it is emptied here and freed by the delete at the
        // end of the loop.
        if (QLayout* inner = item->layout())
            clearLayout(inner, deletion);
        if (QWidget* widget = item->widget(); widget && deletion == WidgetDeletion::Later) {
            widget->hide();
            widget->deleteLater();
        } else {
            // Spacers and nested layouts also get here; their widget is null, and deleting null
            // does nothing.
            delete widget;
        }
        delete item;
    }
}

QWidget* dividerLine(QWidget* parent, const char* objectName)
{
    auto* line = new QWidget(parent);
    line->setObjectName(QLatin1String(objectName));
    line->setFixedHeight(size::divider);
    // Without this a plain child widget would not paint its Window colour.
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, AppTheme::light().colors.outlineVariant);
    line->setPalette(pal);
    return line;
}

} // namespace kestrune
