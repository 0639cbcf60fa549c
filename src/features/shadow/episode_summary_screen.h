#pragma once

#include "features/shadow/episode_summary_data.h"
#include "ui/page_stack.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>

class QLabel;

namespace kestrune {

class ErrorPage;

class AudioPlayer;
class ScreenServices;
class SummaryActions;

// The close of an episode: the learner's average with a word of encouragement, the counts,
// the whole spoken text, the learner's saved recordings replayed as one gapless sequence,
// and the way into the episode's ranking. Gathered once per opening.
class EpisodeSummaryScreen : public QWidget {
    Q_OBJECT
public:
    EpisodeSummaryScreen(ScreenServices& services, qint64 episodeId, QWidget* parent = nullptr);
    ~EpisodeSummaryScreen() override;

    enum class Page { Loading, Error, Summary };
    Page page() const;
    const EpisodeSummary& summary() const { return _summary; }
    bool isPlayingVoice() const { return _playingVoice; }
    AudioPlayer* voicePlayer() const { return _voicePlayer.get(); }
    QString episodeKey() const { return episodeRankingKey(_summary.episode, _episodeId); }


signals:
    // The summary or the error is shown.
    void loaded();

private:
    QCoro::Task<void> _load();
    QCoro::Task<void> _toggleUserVoice();
    QCoro::Task<void> _openRankingFlow();
    void _buildSummary();
    void _showPage(Page page);
    void _setPlayingVoice(bool playing);

    ScreenServices& _services;
    qint64 _episodeId;
    EpisodeSummary _summary;
    bool _playingVoice = false;
    bool _startingVoice = false;
    bool _rankingOpen = false;
    std::shared_ptr<AudioPlayer> _voicePlayer;

    PageStack<Page>* _pages;
    ErrorPage* _error;
    QWidget* _summaryPage = nullptr;
    SummaryActions* _actions = nullptr;
};

} // namespace kestrune
