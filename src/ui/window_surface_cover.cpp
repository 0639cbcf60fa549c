#include "ui/window_surface_cover.h"

#include "ui/after_first_frame.h"

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace kestrune {

namespace {

// A rebuilt window that never reports its frame still loses the cover after this long.
constexpr int coverLimitMs = 3000;

} // namespace

bool windowNeedsOpenGlSurface(const QWidget* widget)
{
    const QWidget* top = widget->window();
    const QWindow* handle = top->windowHandle();
    return top->isVisible() && handle && handle->isExposed() && handle->surfaceType() != QSurface::OpenGLSurface;
}

void addUnderWindowCover(QWidget* context, std::function<void()> add)
{
    if (!windowNeedsOpenGlSurface(context)) {
        add();
        return;
    }
    QWidget* top = context->window();
    // A window of its own: the old native window goes and the new one comes under it. It takes
    // no input and no focus, so the learner's clicks and keys reach the window beneath.
    auto* cover = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                                          Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint);
    cover->setObjectName(QStringLiteral("windowSurfaceCover"));
    cover->setAttribute(Qt::WA_ShowWithoutActivating);
    cover->setAttribute(Qt::WA_DeleteOnClose);
    // What the screen shows of the window, where the window system gives it; else the window
    // drawn anew.
    QPixmap picture;
    if (QScreen* screen = top->screen())
        picture = screen->grabWindow(top->winId());
    if (picture.isNull() || picture.size() != top->size() * top->devicePixelRatio())
        picture = top->grab();
    cover->setPixmap(picture);
    cover->setGeometry(top->geometry());
    QPointer<QLabel> guard(cover);
    QObject::connect(top, &QObject::destroyed, cover, &QWidget::close);
    QTimer::singleShot(coverLimitMs, cover, &QWidget::close);
    cover->show();
    QPointer<QWidget> owner(context);
    // The new native window does not inherit the old one's keyboard focus.
    const bool wasActive = top->isActiveWindow();
    afterFirstFrame(cover, [owner, guard, wasActive, add = std::move(add)] {
        if (!owner) {
            if (guard)
                guard->close();
            return;
        }
        add();
        // The window may be a new one by now: its own first frame lifts the cover.
        if (owner && guard)
            afterFirstFrame(owner, [owner, guard, wasActive] {
                if (guard)
                    guard->close();
                if (owner && wasActive && !owner->window()->isActiveWindow())
                    owner->window()->activateWindow();
            });
        else if (guard)
            guard->close();
    });
}

} // namespace kestrune
