#pragma once

#include "core/util/async.h"
#include "data/db/tables.h"
#include "ui/key_list.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace kestrune {

class ScreenServices;
class MaterialButton;
class PicksBlock;
class ThumbnailLoader;
struct EditorPick;

// The start page: a frame around the picks block and the list of added videos, and the flows
// they start (add, open a pick, delete with confirmation).
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(ScreenServices& services, QWidget* parent = nullptr);

    ThumbnailLoader* thumbnails() const { return _thumbnails; }
    // The keys the screen answers, as `?` lists them.
    static QList<KeyHelp> keys();

    // The line added under a failure that looks like the local API is not running.
    static QString startApiHint(const QString& errorText);

    static constexpr int addFailedNoticeMs = 20000;
    static inline const QString addVideoLinkProblem = QStringLiteral("This is not a YouTube video link.");
    static constexpr int pickFailedNoticeMs = 8000;

protected:
    void showEvent(QShowEvent*) override;

private:
    void _openHelp();

    // Shows a modal waiting dialog, then starts the call; the dialog closes when the call ends,
    // whether or not this screen is still shown.
    QCoro::Task<Settled<qint64>> _whileWaiting(QString message, std::function<QCoro::Task<qint64>()> call);

    QCoro::Task<void> _addVideo();
    // The add dialog, holding url and, under it, why adding it failed; the link chosen, if any.
    QCoro::Task<std::optional<QString>> _askForVideoLink(QString url, QString failure);
    QCoro::Task<void> _openPick(EditorPick pick);
    QCoro::Task<void> _confirmThenDelete(QString title, QString text, std::function<QCoro::Task<void>()> action);

    ScreenServices& _services;
    ThumbnailLoader* _thumbnails;
    PicksBlock* _picks;
    bool _firstShown = false;
};

} // namespace kestrune
