#include "ui/material_icons.h"

#include <QFontDatabase>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QResource>

namespace kestrune::icons {

QString fontFamily()
{
    static const QString family = [] {
#ifdef KESTRUNE_ICON_FONT_EMBEDDED
        // The font is stored uncompressed in the program: the font database reads it where it
        // lies instead of from a copy, and only the tables it needs are ever paged in.
        const QResource resource(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QByteArray data = resource.compressionAlgorithm() == QResource::NoCompression
            ? QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size())
            : resource.uncompressedData();
        const int id = QFontDatabase::addApplicationFontFromData(data);
#else
        // The system's copy, registered by its path so that a stale font cache cannot hide it.
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(KESTRUNE_ICON_FONT_FILE));
#endif
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
    }();
    return family;
}

QFont font(qreal pixelSize)
{
    QFont f(fontFamily());
    // Qt rejects pixel sizes of zero or less: 0.3 rounds to 0 and is raised to 1.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color)
{
    const qreal side = qMin(rect.width(), rect.height());
    if (side <= 0 || name.isEmpty())
        return;
    // The caller's font and pen are put back afterwards, so it can go on painting.
    painter.save();
    painter.setFont(font(side));
    painter.setPen(color);
    // A 40 by 24 rectangle gives a side of 24 and a square that starts 8 from the left.
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.drawText(square, Qt::AlignCenter, name);
    painter.restore();
}

namespace {
class GlyphEngine : public QIconEngine {
public:
    GlyphEngine(QString name, QColor color) : _name(std::move(name)), _color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = _color;
        // Replaces the colour's own alpha instead of scaling it.
        if (mode == QIcon::Disabled)
            color.setAlphaF(0.38f);
        icons::paint(*painter, rect, _name, color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        // A new pixmap has undefined content, so it is cleared before the glyph is drawn.
        pm.fill(Qt::transparent);
        QPainter painter(&pm);
        painter.setRenderHint(QPainter::TextAntialiasing);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pm;
    }

    QIconEngine* clone() const override { return new GlyphEngine(_name, _color); }

private:
    QString _name;
    QColor _color;
};
} // namespace

QIcon icon(const QString& name, const QColor& color)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new GlyphEngine(name, color));
}

} // namespace kestrune::icons
