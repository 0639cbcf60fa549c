/*
 * Fetches cover images over the network and paints them on fixed-size cards. Each load gets a
 * number and a place in a map of running transfers; its callback decodes the reply, hands the
 * pixmap to the caller's function and has the entry removed. A card paints a placeholder until
 * setThumbnail() gives it an image, then repaints with the cover. The loader and the card do not
 * know each other: the caller joins them through the callback.
 */
#include "features/home/editor_pick_card.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "data/api/network_module.h"
#include "ui/labels.h"
#include "ui/material_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

namespace kestrune {

ThumbnailLoader::ThumbnailLoader(QObject* parent) : QObject(parent) {}

// Defined here because the header only forward-declares the types its unique_ptr members own.
// _running is declared after _session and so is destroyed first: the transfers go before their
// session.
ThumbnailLoader::~ThumbnailLoader() = default;

void ThumbnailLoader::load(const QUrl& url, QObject* context, std::function<void(const QPixmap&)> onImage)
{
    if (!_session)
        _session.reset(network::module().createSession());
    network::Transfer transfer;
    transfer.url = _rewrite ? _rewrite(url) : url;
    transfer.transferTimeoutMs = timeoutMs;
    const int id = _nextTransfer++;
    // The caller's object may be deleted while the transfer runs. The guard is then null, and
    // onImage, which may refer to that object, is not called.
    QPointer<QObject> guard(context);
    network::TransferCallbacks callbacks;
    // Reported by a transfer of this loader's session, so this loader is there.
    callbacks.finished = [this, id, guard, onImage = std::move(onImage)](const network::Reply& reply) {
        // Erased from the event loop, since erasing here would destroy the transfer inside its own
        // callback. With the loader as context, the timer does nothing once the loader is gone.
        QTimer::singleShot(0, this, [this, id] { _running.erase(id); });
        // A failed or non-image answer delivers nothing.
        if (!guard || reply.failure != network::Failure::none || reply.statusCode < 200 || reply.statusCode >= 300)
            return;
        QPixmap image;
        if (image.loadFromData(reply.body))
            onImage(image);
    };
    _running[id].reset(_session->start(transfer, callbacks));
}

namespace {
// Integer division: 200 * 9 / 16 gives 112.
constexpr int frameHeight = EditorPickCard::cardWidth * 9 / 16; // 16:9 cover
constexpr int textGap = 8;

} // namespace

EditorPickCard::EditorPickCard(const EditorPick& pick, const AppTheme& theme, QWidget* parent)
    : ButtonBase(parent), _pick(pick), _theme(theme)
{
    setObjectName(QStringLiteral("editorPickCard"));
    setAccessibleName(pick.label + QStringLiteral(": ") + pick.title);
    setToolTip(pick.title);
    setFixedSize(sizeHint());
}

void EditorPickCard::setThumbnail(const QPixmap& image)
{
    _thumbnail = image;
    update();
}

QSize EditorPickCard::sizeHint() const
{
    // The 112 cover and the 8 gap leave 48 for the two text lines.
    return {cardWidth, 168};
}

void EditorPickCard::paintEvent(QPaintEvent*)
{
    const ColorScheme& c = _theme.colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(0, 0, cardWidth, frameHeight);
    QPainterPath rounded;
    rounded.addRoundedRect(frame, 12, 12);

    if (_thumbnail.isNull()) {
        p.fillPath(rounded, placeholderColor);
        icons::paint(p, QRectF(frame.center() - QPointF(20, 20), QSizeF(40, 40)), QStringLiteral("play_circle_outline"),
                     c.onPrimaryContainer);
    } else {
        // Crop to fill the frame, as a cover does.
        const QSizeF source = _thumbnail.deviceIndependentSize();
        // The larger ratio fills both sides and cuts the excess evenly. A 480 x 360 image gives
        // max(0.417, 0.311) = 0.417, so 480 x 268.8 of it is shown, starting 45.6 from the top.
        const qreal scale = std::max(frame.width() / source.width(), frame.height() / source.height());
        const QSizeF shown(frame.width() / scale, frame.height() / scale);
        const QRectF crop((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2, shown.width(),
                          shown.height());
        // Confines the rounded clip to the cover; the ripple and the texts below must not be cut
        // by it.
        p.save();
        p.setClipPath(rounded);
        p.drawPixmap(frame, _thumbnail, crop);
        p.restore();
        icons::paint(p, QRectF(frame.center() - QPointF(22, 22), QSizeF(44, 44)), QStringLiteral("play_circle_filled"),
                     QColor::fromRgbF(1, 1, 1, 0.7f));
    }
    // The ripple covers the whole card.
    p.setPen(Qt::NoPen);
    p.setBrush(stateLayer(c.onSurface));
    p.drawRoundedRect(QRectF(rect()), 12, 12);

    const QFont labelFont = pixelFont(13, QFont::DemiBold);
    const QFont titleFont = pixelFont(12, QFont::Normal);
    const QFontMetricsF labelMetrics(labelFont);
    const QFontMetricsF titleMetrics(titleFont);
    qreal y = frame.bottom() + textGap;
    p.setFont(labelFont);
    p.setPen(c.onSurface);
    p.drawText(QRectF(0, y, cardWidth, labelMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               labelMetrics.elidedText(_pick.label, Qt::ElideRight, cardWidth));
    y += labelMetrics.height();
    p.setFont(titleFont);
    p.setPen(c.onSurfaceVariant);
    p.drawText(QRectF(0, y, cardWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(_pick.title, Qt::ElideRight, cardWidth));
}

QPainterPath EditorPickCard::focusShape() const
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius::m, radius::m);
    return path;
}

} // namespace kestrune
