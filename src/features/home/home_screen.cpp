#include "features/home/home_screen.h"

#include "features/screen_services.h"
#include "core/config/app_constants.h"
#include "core/config/editor_picks.h"
#include "ui/router/router.h"
#include "core/theme/app_theme.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "core/util/error_text.h"
#include "data/repositories/podcast_repository.h"
#include "features/home/editor_pick_card.h"
#include "ui/buttons.h"
#include "ui/chip.h"
#include "ui/dialogs.h"
#include "ui/material_icons.h"
#include "ui/labels.h"
#include "ui/notice_host.h"
#include "ui/text_field.h"
#include "ui/scroll_area.h"
#include "ui/top_app_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// The small "Beta" badge beside the title.
class BetaBadge : public QLabel {
public:
    explicit BetaBadge(QWidget* parent) : QLabel(QStringLiteral("Beta 7.1"), parent)
    {
        setObjectName(QStringLiteral("betaChip"));
        setFont(pixelFont(11, QFont::DemiBold));
        setContentsMargins(8, 2, 8, 2);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, AppTheme::light().colors.onSecondaryContainer);
        setPalette(pal);
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::light().colors.secondaryContainer);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        p.end();
        QLabel::paintEvent(e);
    }
};

// One added video: play icon, title, the address it was added with, and a delete button.
class EpisodeRow : public ButtonBase {
public:
    EpisodeRow(const Episode& episode, std::function<void()> onOpen, std::function<void()> onDelete, QWidget* parent)
        : ButtonBase(parent)
    {
        setObjectName(QStringLiteral("episodeRow"));
        setAccessibleName(episode.title);
        const AppTheme& theme = AppTheme::light();
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 8, 8, 8);
        row->setSpacing(16);
        auto* icon = new QLabel(this);
        icon->setPixmap(icons::icon(QStringLiteral("play_circle_outline"), theme.colors.primary).pixmap(28, 28));
        row->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        _title = themedLabel(episode.title, theme.text.bodyLarge, theme.colors.onSurface, this);
        _title->setObjectName(QStringLiteral("episodeTitle"));
        _title->setWordWrap(false);
        _title->setMinimumWidth(1); // a long title is elided, not widening the page
        _titleText = episode.title;
        _guid = themedLabel(episode.guid, theme.text.bodyMedium, theme.colors.onSurfaceVariant, this);
        _guid->setObjectName(QStringLiteral("episodeGuid"));
        _guid->setWordWrap(false);
        _guid->setMinimumWidth(1);
        _guidText = episode.guid;
        texts->addWidget(_title);
        texts->addWidget(_guid);
        row->addLayout(texts, 1);
        auto* remove = new IconButton(QStringLiteral("delete_outline"), QStringLiteral("Delete"), this);
        remove->setObjectName(QStringLiteral("deleteEpisodeButton"));
        connect(remove, &QAbstractButton::clicked, this, [onDelete = std::move(onDelete)] { onDelete(); });
        row->addWidget(remove);
        connect(this, &QAbstractButton::clicked, this, [onOpen = std::move(onOpen)] { onOpen(); });
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // One line, cut with an ellipsis.
        _title->setText(_title->fontMetrics().elidedText(_titleText, Qt::ElideRight, qMax(40, _title->width())));
        _guid->setText(_guid->fontMetrics().elidedText(_guidText, Qt::ElideRight, qMax(40, _guid->width())));
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(stateLayer(AppTheme::light().colors.onSurface));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }

private:
    QLabel* _title;
    QString _titleText;
    QLabel* _guid;
    QString _guidText;
};

} // namespace

QString HomeScreen::startApiHint(const QString& errorText)
{
    static const QStringList signs = {QStringLiteral("Connection"), QStringLiteral("connection"), QStringLiteral("refused"),
                                      QStringLiteral("Failed host lookup")};
    for (const QString& sign : signs) {
        if (errorText.contains(sign))
            return QStringLiteral("\nStart the API: cd server && py -m uvicorn main:app --host 0.0.0.0 --port 8000");
    }
    return {};
}

HomeScreen::HomeScreen(ScreenServices& services, QWidget* parent)
    : QWidget(parent), _services(services), _thumbnails(new ThumbnailLoader(this))
{
    setObjectName(QStringLiteral("homeScreen"));
    const AppTheme& theme = AppTheme::light();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new TopAppBar(QStringLiteral("Kestrune"), this);
    bar->addTitleAccessory(new BetaBadge(bar));
    bar->addAction(QStringLiteral("help_outline"), QStringLiteral("Help"), [this] { openHelp(); })
        ->setObjectName(QStringLiteral("helpButton"));
    // The account entry takes this place once accounts arrive.
    auto* accountSlot = new QWidget(bar);
    accountSlot->setObjectName(QStringLiteral("accountSlot"));
    accountSlot->setFixedSize(40, 40);
    bar->addTrailingWidget(accountSlot);
    bar->addAction(QStringLiteral("insights"), QStringLiteral("Progress"), [this] { _services.router().go(QStringLiteral("/progress")); })
        ->setObjectName(QStringLiteral("progressButton"));
    layout->addWidget(bar);

    auto* scroll = themedScrollArea(this);
    scroll->setObjectName(QStringLiteral("homeScroll"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("homeColumn"));
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 24);
    columnLayout->setSpacing(0);
    columnLayout->addWidget(buildPicksBlock());
    columnLayout->addWidget(buildEpisodesSection());
    columnLayout->addStretch(1);
    scroll->setWidget(column);
    layout->addWidget(scroll, 1);
    Q_UNUSED(theme);

    _services.repository().watchYoutubeEpisodes(this, [this](const QList<Episode>& episodes) { showEpisodes(episodes); });
}

QWidget* HomeScreen::buildPicksBlock()
{
    const AppTheme& theme = AppTheme::light();
    auto* block = new QWidget;
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(12);

    auto* add = new MaterialButton(MaterialButton::Kind::Filled, QStringLiteral("Add YouTube video"), block);
    add->setObjectName(QStringLiteral("addVideoButton"));
    add->setIconName(QStringLiteral("smart_display"));
    add->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(add, &QAbstractButton::clicked, this, [this] { runDetached(_addVideo(), QStringLiteral("Add video")); });
    v->addWidget(add);
    v->addWidget(themedLabel(QStringLiteral("Built to respect creators: your practice streams from YouTube, so their video gets "
                                         "the views — not a copy."),
                          theme.text.bodySmall, theme.colors.onSurfaceVariant, block));
    v->addSpacing(4);
    QFont heading = theme.text.titleMedium;
    heading.setWeight(QFont::DemiBold);
    auto* picksTitle = themedLabel(QStringLiteral("Editor's picks"), heading, theme.colors.onSurface, block);
    v->addWidget(picksTitle);
    v->addWidget(themedLabel(QStringLiteral("Try these captioned clips — tap a cover to start."), theme.text.bodySmall,
                          theme.colors.onSurfaceVariant, block));

    auto* strip = new QWidget;
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    for (const EditorPick& pick : editorPicks()) {
        auto* card = new EditorPickCard(pick, strip);
        connect(card, &QAbstractButton::clicked, this, [this, pick] { runDetached(_openPick(pick), QStringLiteral("Open pick")); });
        row->addWidget(card);
        _pickCards << card;
    }
    row->addStretch(1);
    auto* picks = themedScrollArea(block);
    picks->setObjectName(QStringLiteral("picksRow"));
    picks->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    picks->setWidget(strip);
    strip->setAutoFillBackground(false);
    picks->viewport()->setAutoFillBackground(false);
    picks->setFixedHeight(168 + picks->horizontalScrollBar()->sizeHint().height());
    v->addWidget(picks);
    return block;
}

QWidget* HomeScreen::buildEpisodesSection()
{
    const AppTheme& theme = AppTheme::light();
    auto* section = new QWidget;
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(16, 0, 16, 0);
    v->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->addWidget(themedLabel(QStringLiteral("YouTube"), pixelFont(16, QFont::DemiBold), theme.colors.onSurface, section));
    header->addStretch(1);
    _deleteAll = new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Delete all"), section);
    _deleteAll->setObjectName(QStringLiteral("deleteAllButton"));
    _deleteAll->hide();
    connect(_deleteAll, &QAbstractButton::clicked, this, [this] {
        PodcastRepository* repo = &_services.repository();
        runDetached(_confirmThenDelete(QStringLiteral("Delete all YouTube episodes?"),
                                       QStringLiteral("This removes every YouTube episode and its practice data."),
                                       [repo] { return repo->deleteAllYoutubeEpisodes(); }),
                    QStringLiteral("Delete all"));
    });
    header->addWidget(_deleteAll);
    v->addLayout(header);

    _emptyText = themedLabel(QStringLiteral("No videos yet. Paste a YouTube URL to start shadowing."), theme.text.bodyMedium,
                          theme.colors.onSurfaceVariant, section);
    _emptyText->setObjectName(QStringLiteral("noVideosText"));
    v->addWidget(_emptyText);
    _episodeList = new QWidget(section);
    _episodeList->setObjectName(QStringLiteral("episodeList"));
    _episodeRows = new QVBoxLayout(_episodeList);
    _episodeRows->setContentsMargins(0, 0, 0, 0);
    _episodeRows->setSpacing(4);
    v->addWidget(_episodeList);
    return section;
}

void HomeScreen::showEpisodes(const QList<Episode>& episodes)
{
    while (QLayoutItem* item = _episodeRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const Episode& episode : episodes) {
        const qint64 id = episode.id;
        const QString title = episode.title;
        PodcastRepository* repo = &_services.repository();
        auto* row = new EpisodeRow(
            episode, [this, id] { _services.router().go(QStringLiteral("/episode/%1").arg(id)); },
            [this, repo, id, title] {
                runDetached(_confirmThenDelete(QStringLiteral("Delete this episode?"), title,
                                               [repo, id] { return repo->deleteYoutubeEpisode(id); }),
                            QStringLiteral("Delete episode"));
            },
            _episodeList);
        _episodeRows->addWidget(row);
    }
    _emptyText->setVisible(episodes.isEmpty());
    _episodeList->setVisible(!episodes.isEmpty());
    _deleteAll->setVisible(!episodes.isEmpty());
}

void HomeScreen::showEvent(QShowEvent*)
{
    if (_firstShown)
        return;
    _firstShown = true;
    // After the first frame: titles of videos added offline, and the covers.
    QTimer::singleShot(0, this, [this] {
        runDetached(_services.repository().refreshPlaceholderYoutubeTitles(), QStringLiteral("Refresh video titles"));
        for (EditorPickCard* card : _pickCards)
            _thumbnails->load(card->pick().thumbnailUrl(), card, [card](const QPixmap& image) { card->setThumbnail(image); });
    });
}

void HomeScreen::openHelp()
{
    if (!_services.platform().urlOpener->open(QUrl(QString::fromLatin1(appconstants::helpPageUrl))))
        NoticeHost::of(this)->showNotice(QStringLiteral("Could not open Help in your browser."), shortNoticeMs);
}

QCoro::Task<void> HomeScreen::_addVideo()
{
    QPointer<HomeScreen> self(this);
    auto* field = new OutlinedTextField(QStringLiteral("URL"));
    field->setObjectName(QStringLiteral("youtubeUrlField"));
    field->setHint(QStringLiteral("https://www.youtube.com/watch?v=…"));
    field->setMinimumWidth(360);
    const QList<DialogAction> actions = {{QStringLiteral("Cancel"), false},
                                         {QStringLiteral("Add"), true, MaterialButton::Kind::Filled}};
    auto* dialog = new Dialog(this, QStringLiteral("YouTube URL"), field, actions);
    dialog->setObjectName(QStringLiteral("addVideoDialog"));
    field->setFocus();
    QPointer<OutlinedTextField> fieldGuard(field);
    auto answer = co_await dialog->result();
    if (!self || !answer || !answer->toBool() || !fieldGuard)
        co_return;
    const QString url = fieldGuard->text().trimmed();
    if (url.isEmpty())
        co_return;

    PodcastRepository* repo = &_services.repository();
    std::function<QCoro::Task<qint64>()> add = [repo, url] { return repo->addYoutubeEpisode(url); };
    const QString message = QStringLiteral("Adding video…");
    const auto outcome = co_await _whileWaiting(message, std::move(add));
    if (!self)
        co_return;
    if (outcome.failure) {
        const QString text = describeHttpError(outcome.failure);
        NoticeHost::of(this)->showNotice(QStringLiteral("YouTube failed: ") + text + startApiHint(text), addFailedNoticeMs);
        co_return;
    }
    NoticeHost::of(this)->showNotice(QStringLiteral("YouTube video added"), shortNoticeMs);
    _services.router().go(QStringLiteral("/episode/%1").arg(*outcome.value));
}

QCoro::Task<void> HomeScreen::_openPick(EditorPick pick)
{
    QPointer<HomeScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    const QString watchUrl = pick.watchUrl().toString();
    std::function<QCoro::Task<qint64>()> open = [repo, watchUrl] { return repo->openOrAddYoutubeEpisode(watchUrl); };
    const QString message = QStringLiteral("Opening video…");
    const auto outcome = co_await _whileWaiting(message, std::move(open));
    if (!self)
        co_return;
    if (outcome.failure) {
        NoticeHost::of(this)->showNotice(QStringLiteral("Could not open pick: ") + describeHttpError(outcome.failure),
                                         pickFailedNoticeMs);
        co_return;
    }
    _services.router().go(QStringLiteral("/episode/%1").arg(*outcome.value));
}

QCoro::Task<Settled<qint64>> HomeScreen::_whileWaiting(QString message, std::function<QCoro::Task<qint64>()> call)
{
    // The dialog belongs to the window, not to this screen: it is closed even when the screen is gone.
    QPointer<WaitingDialog> waiting(new WaitingDialog(this, message));
    auto outcome = co_await settle(call());
    if (waiting)
        waiting->finish();
    co_return outcome;
}

QCoro::Task<void> HomeScreen::_confirmThenDelete(QString title, QString text, std::function<QCoro::Task<void>()> action)
{
    QPointer<HomeScreen> self(this);
    const QList<DialogAction> actions = {{QStringLiteral("Cancel"), false, MaterialButton::Kind::Text, true},
                                         {QStringLiteral("Delete"), true, MaterialButton::Kind::Filled}};
    auto* dialog = new Dialog(this, title, text, actions);
    dialog->setObjectName(QStringLiteral("confirmDeleteDialog"));
    auto answer = co_await dialog->result();
    if (!self || !answer || !answer->toBool())
        co_return;
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        NoticeHost::of(this)->showNotice(QStringLiteral("Delete failed: ") + textForm(failure), NoticeHost::defaultDurationMs);
    else
        NoticeHost::of(this)->showNotice(QStringLiteral("Deleted"), shortNoticeMs);
}

} // namespace kestrune
