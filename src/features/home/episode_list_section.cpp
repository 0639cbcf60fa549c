/*
 * Shows the added videos as one row widget per episode, and replaces the rows whenever
 * setEpisodes() is called. Clicks on a row or its delete button leave as signals with the id the
 * row was built from; deleting and navigating are up to the receiver. The hint text and the list
 * with "Delete all" exclude each other, depending on whether the list is empty.
 */
#include "features/home/episode_list_section.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/button_base.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/layouts.h"
#include "ui/material_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrune {

namespace {

constexpr int playIconSide = 28;

// One added video: play icon, title, the address it was added with, and a delete button.
class EpisodeRow : public ButtonBase {
public:
    EpisodeRow(const Episode& episode, const AppTheme& theme, QWidget* parent) : ButtonBase(parent), _theme(theme)
    {
        setObjectName(QStringLiteral("episodeRow"));
        setAccessibleName(episode.title);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(space::l, space::s, space::s, space::s);
        row->setSpacing(space::l);
        auto* icon = new QLabel(this);
        icon->setPixmap(icons::icon(QStringLiteral("play_circle_outline"), theme.colors.primary).pixmap(playIconSide, playIconSide));
        row->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(space::xxs);
        // Both lines stay on one line and are elided, never widening the page.
        _title = themedLabel(episode.title, theme.text.bodyLarge, theme.colors.onSurface, this, false);
        _title->setObjectName(QStringLiteral("episodeTitle"));
        // Overrides the minimum width the label would take from its text; without it a long title
        // could not shrink with the row.
        _title->setMinimumWidth(1);
        // The full text is kept because the label itself soon holds only the elided form.
        _titleText = episode.title;
        _guid = themedLabel(episode.guid, theme.text.bodyMedium, theme.colors.onSurfaceVariant, this, false);
        _guid->setObjectName(QStringLiteral("episodeGuid"));
        _guid->setMinimumWidth(1);
        _guidText = episode.guid;
        texts->addWidget(_title);
        texts->addWidget(_guid);
        row->addLayout(texts, 1);
        // A child button takes its own clicks, so deleting does not also open the episode.
        _remove = new IconButton(QStringLiteral("delete_outline"), QStringLiteral("Delete"), this);
        _remove->setObjectName(QStringLiteral("deleteEpisodeButton"));
        row->addWidget(_remove);
        // Fixed height goes with sizeHint() below, which answers with the layout's hint: the row
        // is as tall as its contents and only its width stretches.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    IconButton* removeButton() const { return _remove; }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    QPainterPath focusShape() const override
    {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius::m, radius::m);
        return path;
    }
    void resizeEvent(QResizeEvent* e) override
    {
        ButtonBase::resizeEvent(e);
        // Qt lays out the children before this handler runs, so the label widths are already the
        // new ones. Eliding starts from the full text, or a row made wider again would not get its
        // lost words back. Below 40 pixels the text is still cut as for 40.
        _title->setText(_title->fontMetrics().elidedText(_titleText, Qt::ElideRight, qMax(40, _title->width())));
        _guid->setText(_guid->fontMetrics().elidedText(_guidText, Qt::ElideRight, qMax(40, _guid->width())));
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(stateLayer(_theme.colors.onSurface));
        // The row paints before its child widgets, so the state layer lies under the icon and the
        // texts.
        p.drawRoundedRect(QRectF(rect()), radius::m, radius::m);
    }

private:
    const AppTheme& _theme;
    QLabel* _title;
    QString _titleText;
    QLabel* _guid;
    QString _guidText;
    IconButton* _remove;
};

} // namespace

EpisodeListSection::EpisodeListSection(const AppTheme& theme, QWidget* parent) : QWidget(parent), _theme(theme)
{
    setObjectName(QStringLiteral("episodeSection"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(space::l, 0, space::l, 0);
    v->setSpacing(space::s);
    auto* header = new QHBoxLayout;
    header->addWidget(themedLabel(QStringLiteral("YouTube"), pixelFont(16, QFont::DemiBold), theme.colors.onSurface, this));
    header->addStretch(1);
    _deleteAll = new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Delete all"), this);
    _deleteAll->setObjectName(QStringLiteral("deleteAllButton"));
    // Stays hidden until setEpisodes() brings at least one episode. The empty text, by contrast,
    // shows from the start.
    _deleteAll->hide();
    connect(_deleteAll, &QAbstractButton::clicked, this, &EpisodeListSection::deleteAllRequested);
    header->addWidget(_deleteAll);
    v->addLayout(header);

    _emptyText = themedLabel(QStringLiteral("No videos yet. Paste a YouTube URL to start shadowing."), theme.text.bodyMedium,
                             theme.colors.onSurfaceVariant, this);
    _emptyText->setObjectName(QStringLiteral("noVideosText"));
    v->addWidget(_emptyText);
    _list = new QWidget(this);
    _list->setObjectName(QStringLiteral("episodeList"));
    _rows = new QVBoxLayout(_list);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(space::xs);
    v->addWidget(_list);
}

void EpisodeListSection::setEpisodes(const QList<Episode>& episodes)
{
    // The old rows must go first, or the new ones would be added below them.
    clearLayout(_rows);
    for (const Episode& episode : episodes) {
        // The lambdas run long after the loop, when the episode reference may no longer be valid,
        // so they capture copies of the id and the title.
        const qint64 id = episode.id;
        const QString title = episode.title;
        auto* row = new EpisodeRow(episode, _theme, _list);
        connect(row, &QAbstractButton::clicked, this, [this, id] { emit episodeOpened(id); });
        // The title travels with the id so that the receiver can name the video when it asks for
        // confirmation.
        connect(row->removeButton(), &QAbstractButton::clicked, this, [this, id, title] { emit deleteRequested(id, title); });
        _rows->addWidget(row);
    }
    _emptyText->setVisible(episodes.isEmpty());
    _list->setVisible(!episodes.isEmpty());
    _deleteAll->setVisible(!episodes.isEmpty());
}

} // namespace kestrune
