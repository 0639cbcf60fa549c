#pragma once

#include "core/config/editor_picks.h"

#include <QList>
#include <QWidget>

namespace kestrune {

struct AppTheme;

class EditorPickCard;
class ThumbnailLoader;

// The top of the home page: the add button, the creators' line and the editor's picks.
class PicksBlock : public QWidget {
    Q_OBJECT
public:
    explicit PicksBlock(const AppTheme& theme, QWidget* parent = nullptr);

    // Fetches the covers; each arrives while its card lives.
    void loadThumbnails(ThumbnailLoader* loader);

    static constexpr int stripHeight = 168;

signals:
    void addRequested();
    void pickOpened(const EditorPick& pick);

private:
    QList<EditorPickCard*> _cards;
};

} // namespace kestrune
