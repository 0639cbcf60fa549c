#pragma once

#include "core/config/editor_picks.h"
#include "ui/button_base.h"

#include <QPixmap>

#include <functional>
#include <map>
#include <memory>

namespace kestrune {

struct AppTheme;

namespace network {
class ActiveTransfer;
class Session;
}

// Fetches thumbnail images for the picks. Images are not JSON, so they bypass the backend's
// HTTP client; a failed or slow load simply leaves the placeholder.
class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    explicit ThumbnailLoader(QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    // Delivers the image to onImage while context lives; failures deliver nothing.
    void load(const QUrl& url, QObject* context, std::function<void(const QPixmap&)> onImage);
    // Rewrites every address before it is fetched (tests point it at a local server).
    void setAddressRewrite(std::function<QUrl(const QUrl&)> rewrite) { _rewrite = std::move(rewrite); }

    static constexpr int timeoutMs = 15000;

private:
    std::unique_ptr<network::Session> _session; // made at the first load
    std::map<int, std::unique_ptr<network::ActiveTransfer>> _running;
    int _nextTransfer = 0;
    std::function<QUrl(const QUrl&)> _rewrite;
};

// A pick's cover card: the thumbnail (or the teal placeholder), its label and its title.
class EditorPickCard : public ButtonBase {
    Q_OBJECT
public:
    EditorPickCard(const EditorPick& pick, const AppTheme& theme, QWidget* parent = nullptr);

    const EditorPick& pick() const { return _pick; }
    void setThumbnail(const QPixmap& image);
    bool hasThumbnail() const { return !_thumbnail.isNull(); }
    QSize sizeHint() const override;

    static constexpr int cardWidth = 200;
    static inline const QColor placeholderColor = QColor::fromRgba(0xFFB2DFDB);

protected:
    QPainterPath focusShape() const override;
    void paintEvent(QPaintEvent*) override;

private:
    EditorPick _pick;
    const AppTheme& _theme;
    QPixmap _thumbnail;
};

} // namespace kestrune
