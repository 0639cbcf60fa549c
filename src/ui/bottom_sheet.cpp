/*
 * Seats a content widget under a drag handle in a panel at the bottom of the host and moves that
 * panel as it appears, is dragged or changes height. layoutPanel() works out the resting
 * rectangle, and _placePanel() shifts it down by the part not yet risen plus the drag offset.
 * Layout, appearance changes and dragging all end in _placePanel(), so a relayout in mid-drag
 * keeps the offset. The handle and the panel send their events through eventFilter().
 */
#include "ui/bottom_sheet.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrune {

namespace {
constexpr int maxSheetWidth = 640;
constexpr int handleArea = 36;

// The sheet's surface with rounded top corners.
class SheetPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF r = rect();
        // The path runs one radius past the bottom edge, so the lower rounded corners are clipped
        // and the sheet ends square.
        path.addRoundedRect(r.adjusted(0, 0, 0, radius::sheet), radius::sheet, radius::sheet);
        p.fillPath(path, AppTheme::light().colors.surfaceContainerLow);
    }
};

class DragHandle : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::withAlpha(AppTheme::light().colors.onSurfaceVariant, 0.4));
        p.drawRoundedRect(QRectF((width() - 32) / 2.0, 16, 32, 4), 2, 2);
    }
};
} // namespace

BottomSheet::BottomSheet(QWidget* host, QWidget* content, Height height) : ModalOverlay(host, true), _height(height)
{
    setObjectName(QStringLiteral("bottomSheet"));
    _panel = new SheetPanel(this);
    _panel->setObjectName(QStringLiteral("bottomSheetPanel"));
    auto* layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _handle = new DragHandle(_panel);
    _handle->setObjectName(QStringLiteral("dragHandle"));
    _handle->setFixedHeight(handleArea);
    _handle->setCursor(Qt::OpenHandCursor);
    _handle->installEventFilter(this);
    layout->addWidget(_handle);
    content->setParent(_panel);
    // The stretch gives the content all the height that the fixed handle leaves.
    layout->addWidget(content, 1);
    // Content that grows or shrinks after opening gets a sheet of its new height.
    _panel->installEventFilter(this);
    // Comes last because layout and placement use the panel and its layout.
    open();
}

QCoro::Task<std::optional<QVariant>> BottomSheet::present(QWidget* host, QWidget* content, Height height)
{
    auto* sheet = new BottomSheet(host, content, height);
    return sheet->result();
}

QRect BottomSheet::panelRect() const
{
    return _panel->geometry();
}

void BottomSheet::layoutPanel()
{
    const int width = qMin(this->width(), maxSheetWidth);
    const int maxHeight = int(this->height() * maxHeightShare);
    int h = maxHeight;
    if (_height == Height::Content) {
        // The height includes the handle. Without height-for-width in the layout this is -1, and
        // the size hint decides. In a 1000 by 800 window, a wanted 300 rests at x 180, y 500, 640
        // wide; a wanted 900 is cut to 720.
        const int wanted = _panel->layout()->heightForWidth(width);
        h = qMin(maxHeight, wanted > 0 ? wanted : _panel->sizeHint().height());
    }
    _restRect = QRect((this->width() - width) / 2, this->height() - h, width, h);
    _placePanel();
}

void BottomSheet::appearanceChanged()
{
    _placePanel();
}

void BottomSheet::_placePanel()
{
    // Rises from below the window as the layer appears; follows the finger while dragged.
    const int hidden = int((1.0 - appearance()) * _restRect.height());
    // With a height of 300 and an appearance of 0.25, the panel sits 225 below its rest.
    _panel->setGeometry(_restRect.translated(0, hidden + _dragOffset));
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _panel && event->type() == QEvent::LayoutRequest && _height == Height::Content && !isClosing())
        layoutPanel();
    if (watched == _handle) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // Global coordinates, because the handle moves with the panel and local ones would
            // shift during the drag.
            _dragStartY = static_cast<QMouseEvent*>(event)->globalPosition().toPoint().y();
            return true;
        case QEvent::MouseMove:
            if (_dragStartY) {
                const int y = static_cast<QMouseEvent*>(event)->globalPosition().toPoint().y();
                // An upward drag counts as zero, so the sheet never rises above its rest.
                _dragOffset = qMax(0, y - *_dragStartY);
                _placePanel();
            }
            return true;
        case QEvent::MouseButtonRelease:
            if (_dragStartY) {
                _dragStartY.reset();
                // For a sheet 300 high the limit is 90: a drag of 100 dismisses it, one of 80
                // returns it to rest. Dismissing keeps the offset, so the sheet doesn't jump back
                // up first.
                if (_dragOffset > _restRect.height() * dismissDragShare) {
                    dismiss();
                } else {
                    _dragOffset = 0;
                    _placePanel();
                }
            }
            return true;
        default:
            break;
        }
    }
    return ModalOverlay::eventFilter(watched, event);
}

} // namespace kestrune
