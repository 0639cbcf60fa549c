#include "ui/key_list.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/dialogs.h"
#include "ui/labels.h"

#include <QGridLayout>

namespace kestrune {

QCoro::Task<void> showKeyList(QWidget* host, const AppTheme& theme, QList<KeyHelp> keys)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("keyList"));
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(space::l);
    grid->setVerticalSpacing(space::s);
    for (int row = 0; row < keys.size(); ++row) {
        // The key as a small cap, so the eye finds it before reading the action.
        auto* cap = new FilledLabel(keys[row].key, theme.colors.surfaceContainerHighest, theme.colors.onSurface, radius::xs, content);
        cap->setObjectName(QStringLiteral("keyCap"));
        cap->setFont(theme.text.labelLarge);
        cap->setAlignment(Qt::AlignCenter);
        cap->setContentsMargins(space::s, space::xxs, space::s, space::xxs);
        grid->addWidget(cap, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        auto* action = themedLabel(keys[row].action, theme.text.bodyMedium, theme.colors.onSurfaceVariant, content);
        action->setObjectName(QStringLiteral("keyAction"));
        // One line each: wrapped, the list grows taller than a small window.
        action->setWordWrap(false);
        grid->addWidget(action, row, 1);
    }
    grid->setColumnStretch(1, 1);
    auto* dialog = new Dialog(host, QStringLiteral("Keys"), content, {{QStringLiteral("Close"), QVariant(), MaterialButton::Kind::Text}});
    dialog->setObjectName(QStringLiteral("keyListDialog"));
    const auto closed = co_await dialog->result();
    Q_UNUSED(closed);
}

} // namespace kestrune
