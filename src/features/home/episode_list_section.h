#pragma once

#include "data/db/tables.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kestrune {

struct AppTheme;

class MaterialButton;

// The home page's list of added videos, with its heading, "Delete all" and the empty line.
// It only shows what it is given and announces what the learner asked for.
class EpisodeListSection : public QWidget {
    Q_OBJECT
public:
    explicit EpisodeListSection(const AppTheme& theme, QWidget* parent = nullptr);

    void setEpisodes(const QList<Episode>& episodes);

signals:
    void episodeOpened(qint64 episodeId);
    void deleteRequested(qint64 episodeId, const QString& title);
    void deleteAllRequested();

private:
    MaterialButton* _deleteAll;
    QLabel* _emptyText;
    QWidget* _list;
    QVBoxLayout* _rows;
    const AppTheme& _theme;
};

} // namespace kestrune
