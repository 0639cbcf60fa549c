#pragma once

#include "ui/modal_overlay.h"

namespace kestrune {

// A modal bottom sheet: the content rises from the bottom edge under a drag handle. A tap on the
// scrim or a drag down closes it with nothing; the content closes it with a value through
// ModalOverlay::containing(widget)->closeWith(value).
class BottomSheet : public ModalOverlay {
    Q_OBJECT
public:
    enum class Height {
        Content, // as tall as the content wants, up to most of the window
        Tall,    // most of the window's height whatever the content
    };

    BottomSheet(QWidget* host, QWidget* content, Height height = Height::Content);

    // Opens a sheet and waits for the value it closes with.
    static QCoro::Task<std::optional<QVariant>> present(QWidget* host, QWidget* content, Height height = Height::Content);

    // The share of the window's height a sheet may take.
    static constexpr qreal maxHeightShare = 0.9;
    // Dragged down further than this share of its height, the sheet closes.
    static constexpr qreal dismissDragShare = 0.3;

protected:
    QRect panelRect() const override;
    void layoutPanel() override;
    void appearanceChanged() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _placePanel();

    QWidget* _panel;
    QWidget* _handle;
    Height _height;
    QRect _restRect;
    int _dragOffset = 0;
    std::optional<int> _dragStartY;
};

} // namespace kestrune
