#include "ui/player/youtube_segment_player.h"
#include "ui/window_surface_cover.h"

#include "core/theme/app_theme.h"
#include "ui/button_base.h"
#include "ui/buttons.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace kestrune {

namespace {

constexpr int linkGap = 4;

// A small muted line of text that acts like a link.
class CreatorLine final : public ButtonBase {
public:
    explicit CreatorLine(const QString& text, QWidget* parent) : ButtonBase(parent)
    {
        setText(text);
        setAccessibleName(text);
        setFont(AppTheme::light().text.bodySmall);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // The 8 extra pixels are the 4 on either side that paintEvent() leaves free; change them
        // together, or the text is cut off.
        return {metrics.horizontalAdvance(text()) + 8, metrics.height() + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor muted = AppTheme::light().colors.onSurfaceVariant;
        painter.setPen(hovered() ? muted.darker(130) : muted);
        painter.setFont(font());
        painter.drawText(rect().adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

QWidget* blackBox(QWidget* parent)
{
    auto* box = new QWidget(parent);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, Qt::black);
    box->setPalette(palette);
    // A plain child widget does not fill its background by itself, so the palette colour alone
    // would show nothing.
    box->setAutoFillBackground(true);
    return box;
}

} // namespace

YoutubeSegmentPlayer::YoutubeSegmentPlayer(YoutubeSegmentPlayerInputs inputs, YoutubeSegmentPlayerServices services,
                                           QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("youtubeSegmentPlayer"));
    _videoArea = blackBox(this);
    _videoArea->setObjectName(QStringLiteral("youtubePlayerVideoArea"));
    _videoLayout = new QVBoxLayout(_videoArea);
    _videoLayout->setContentsMargins(0, 0, 0, 0);
    _placeholder = blackBox(_videoArea);
    _placeholder->setObjectName(QStringLiteral("youtubePlayerPlaceholder"));
    _videoLayout->addWidget(_placeholder);

    _openLink = new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("YouTube"), this);
    _openLink->setObjectName(QStringLiteral("youtubePlayerOpenInBrowser"));
    _openLink->setIconName(QStringLiteral("open_in_new"));
    _creatorLine = new CreatorLine(QString::fromUtf8(creatorLineText), this);
    _creatorLine->setObjectName(QStringLiteral("youtubePlayerCreatorLine"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(linkGap);
    auto* videoRow = new QHBoxLayout();
    videoRow->addStretch(1);
    videoRow->addWidget(_videoArea);
    videoRow->addStretch(1);
    column->addLayout(videoRow);
    auto* linkRow = new QHBoxLayout();
    linkRow->addWidget(_openLink);
    linkRow->addStretch(1);
    column->addLayout(linkRow);
    column->addWidget(_creatorLine, 0, Qt::AlignLeft);

    // Made after the widgets but before the two calls below, which need both. The inputs move into
    // the state and are read through it from here on.
    _state = new YoutubeSegmentPlayerState(this, std::move(inputs), std::move(services));
    connect(_openLink, &QAbstractButton::clicked, _state, &YoutubeSegmentPlayerState::openInBrowser);
    connect(static_cast<QAbstractButton*>(_creatorLine), &QAbstractButton::clicked, _state,
            &YoutubeSegmentPlayerState::openInBrowser);
    _applyLayout();
    _refresh();
}

// Left to QWidget's child clean-up, the state would outlive this class's own part. The exchange
// nulls _state before the deletion starts, so _refresh() would find no state meanwhile.
YoutubeSegmentPlayer::~YoutubeSegmentPlayer()
{
    // The state goes first: it takes its web view out of the layout and queues the disposal.
    delete std::exchange(_state, nullptr);
}

void YoutubeSegmentPlayer::setInputs(YoutubeSegmentPlayerInputs inputs)
{
    _state->_didUpdateInputs(std::move(inputs));
    _applyLayout();
}

void YoutubeSegmentPlayer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _state->_queueCreation();
}

void YoutubeSegmentPlayer::_applyLayout()
{
    const qreal height = _state->_inputs.height;
    // Keeps 16:9 and rounds to whole pixels: a height of 200 gives 355.56, so 356 by 200.
    _videoArea->setFixedSize(int(std::lround(height * 16.0 / 9.0)), int(std::lround(height)));
    const bool links = _state->_inputs.showOpenInBrowser;
    _openLink->setVisible(links);
    _creatorLine->setVisible(links);
}

void YoutubeSegmentPlayer::_refresh()
{
    WebView* controller = _state ? _state->_webView() : nullptr;
    QWidget* web = controller ? controller->widget() : nullptr;
    if (web && web->parentWidget() != _videoArea) {
        if (controller->drawsThroughOpenGl() && windowNeedsOpenGlSurface(this)) {
            // The window changes its surface as the view joins it: the join waits for the cover.
            if (!_coverPending) {
                _coverPending = true;
                addUnderWindowCover(this, [this, view = QPointer<QWidget>(web)] {
                    _coverPending = false;
                    WebView* current = _state ? _state->_webView() : nullptr;
                    if (view && current && current->widget() == view)
                        _videoLayout->addWidget(view);
                    _refresh();
                });
            }
            return;
        }
        _videoLayout->addWidget(web);
    }
    if (web)
        web->setVisible(controller->isNativeVisible());
    _placeholder->setVisible(!web);
    update();
}

} // namespace kestrune
