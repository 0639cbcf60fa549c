/*
 * Arranges items in wrapping rows. _arrange() does the walk both for measuring a height and for
 * placing the items, so the two agree. The layout owns the items in its list until takeAt() hands
 * one out.
 */
#include "ui/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace kestrune {

FlowLayout::FlowLayout(int horizontalGap, int verticalGap, QWidget* parent)
    : QLayout(parent), _horizontalGap(horizontalGap), _verticalGap(verticalGap)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // QLayout does not know the list kept here, so the items are freed by hand. This deletes the
    // layout items, not their widgets.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    _items.append(item);
}

int FlowLayout::count() const
{
    return int(_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    // value() gives null for an index out of range, which is how callers of itemAt() find the end.
    return _items.value(index);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= _items.size())
        return nullptr;
    return _items.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const
{
    // The height can be 0 because _arrange() reads only the position and width.
    return _arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // As narrow as the widest item: anything wider wraps.
    QSize size;
    for (const QLayoutItem* item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    _arrange(rect, true);
}

int FlowLayout::_arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem* item : _items) {
        // A hidden widget counts as empty and takes neither space nor a gap.
        if (item->isEmpty())
            continue;
        // An item wider than the row is cut to its width, with at least 1 left when the margins
        // use it all up.
        const QSize size = item->sizeHint().boundedTo(QSize(std::max(1, area.width()), QWIDGETSIZE_MAX));
        // right() is x + width - 1, hence the + 1. The first item of a row never wraps, so a wide
        // one leaves no empty row. With width 100 and gap 8, items of 40, 40 and 30 start at 0 and
        // 48; the third would end at 96 + 30 = 126, so it wraps.
        if (x > area.x() && x + size.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + _verticalGap;
            rowHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + _horizontalGap;
        rowHeight = std::max(rowHeight, size.height());
    }
    const QMargins m = contentsMargins();
    // Adds the last row, which no wrap has counted; y already includes the top margin.
    return y + rowHeight - rect.y() + m.bottom();
}

} // namespace kestrune
