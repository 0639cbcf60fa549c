#pragma once

#include "data/db/tables.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kestrune {

class AppContainer;
class MaterialButton;
class ThumbnailLoader;
struct EditorPick;

// The start page: add a video, open an editor's pick, and the list of added videos.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(AppContainer& container, QWidget* parent = nullptr);

    ThumbnailLoader* thumbnails() const { return _thumbnails; }

    // The line added under a failure that looks like the local API is not running.
    static QString startApiHint(const QString& errorText);

    static constexpr int addFailedNoticeMs = 20000;
    static constexpr int pickFailedNoticeMs = 8000;
    static constexpr int shortNoticeMs = 4000;

protected:
    void showEvent(QShowEvent*) override;

private:
    QWidget* buildPicksBlock();
    QWidget* buildEpisodesSection();
    void showEpisodes(const QList<Episode>& episodes);
    void openHelp();

    struct WaitOutcome {
        std::optional<qint64> episodeId;
        std::exception_ptr failure;
    };
    // Runs the call under a modal waiting dialog, which closes when the call ends, whether or
    // not this screen is still shown.
    QCoro::Task<WaitOutcome> _whileWaiting(QString message, QCoro::Task<qint64> call);

    QCoro::Task<void> _addVideo();
    QCoro::Task<void> _openPick(EditorPick pick);
    QCoro::Task<void> _confirmThenDelete(QString title, QString text, std::function<QCoro::Task<void>()> action);

    AppContainer& _container;
    ThumbnailLoader* _thumbnails;
    QList<class EditorPickCard*> _pickCards;
    MaterialButton* _deleteAll = nullptr;
    QLabel* _emptyText = nullptr;
    QWidget* _episodeList = nullptr;
    QVBoxLayout* _episodeRows = nullptr;
    bool _firstShown = false;
};

} // namespace kestrune
