/*
 * Shows two checkable buttons of equal standing and keeps exactly one marked as current. Clicks
 * and outside calls both go through setCurrentIndex, which brings the checked states and _current
 * into line and emits currentChanged only on a real change. Each button paints its own indicator
 * from its checked state, while the switcher paints the line beneath both.
 */
#include "ui/tab_switcher.h"

#include "core/theme/app_theme.h"
#include "ui/button_base.h"

#include <QHBoxLayout>
#include <QPainter>

namespace kestrune {

namespace {
class TabButton : public ButtonBase {
public:
    TabButton(const QString& text, QWidget* parent) : ButtonBase(parent)
    {
        setText(text);
        setAccessibleName(text);
        setCheckable(true);
        setFont(AppTheme::light().text.titleSmall);
        setFixedHeight(48);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& c = AppTheme::light().colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor content = isChecked() ? c.primary : c.onSurfaceVariant;
        p.fillRect(rect(), stateLayer(content));
        p.setPen(content);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
        if (isChecked()) {
            // The indicator is 8 pixels wider than the text but leaves at least 16 free in the
            // tab. Text 40 wide in a 120 wide tab gives min(104, 48) = 48, starting at 36.
            const int w = qMin(width() - 16, fontMetrics().horizontalAdvance(text()) + 8);
            p.setPen(Qt::NoPen);
            p.setBrush(c.primary);
            p.drawRoundedRect(QRectF((width() - w) / 2.0, height() - 3, w, 3), 1.5, 1.5);
        }
    }
};
} // namespace

TwoTabSwitcher::TwoTabSwitcher(const QString& first, const QString& second, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tabSwitcher"));
    auto* layout = new QHBoxLayout(this);
    // The bottom pixel is kept free for the line drawn in paintEvent; the buttons would cover it
    // otherwise.
    layout->setContentsMargins(0, 0, 0, 1);
    layout->setSpacing(0);
    const QString labels[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        _tabs[i] = new TabButton(labels[i], this);
        _tabs[i]->setObjectName(QStringLiteral("tab%1").arg(i));
        connect(_tabs[i], &QAbstractButton::clicked, this, [this, i] { setCurrentIndex(i); });
        layout->addWidget(_tabs[i]);
    }
    // Matches the initial _current of 0 without emitting currentChanged.
    _tabs[0]->setChecked(true);
}

void TwoTabSwitcher::setCurrentIndex(int index)
{
    index = std::clamp(index, 0, 1);
    // Must come before the early return. A checkable button toggles itself when clicked, so
    // clicking the current tab unchecks it, and this checks it again.
    _tabs[0]->setChecked(index == 0);
    _tabs[1]->setChecked(index == 1);
    if (index == _current)
        return;
    _current = index;
    emit currentChanged(index);
}

void TwoTabSwitcher::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), AppTheme::light().colors.surfaceVariant);
}

} // namespace kestrune
