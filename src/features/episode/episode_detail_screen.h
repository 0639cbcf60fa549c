#pragma once

#include "data/db/tables.h"
#include "features/episode/prepare_section.h"
#include "features/episode/segment_list.h"
#include "ui/page_stack.h"

#include <QCoroTask>
#include <QWidget>


namespace kestrune {

class ErrorPage;

class ScreenServices;
class ReadinessBanner;

// One episode: a frame with three pages (loading, not found, the episode), whose body is the
// readiness banner, the prepare section and the live segment list. The frame only runs the
// flows the parts ask for: preparing segments and opening one.
class EpisodeDetailScreen : public QWidget {
    Q_OBJECT
public:
    EpisodeDetailScreen(ScreenServices& services, qint64 episodeId, QWidget* parent = nullptr);

    enum class Page { Loading, NotFound, Episode };
    Page page() const;

    static constexpr int prepareFailedNoticeMs = 10000;

protected:
    void showEvent(QShowEvent*) override;

private:
    QCoro::Task<void> _readEpisode();
    QCoro::Task<void> _prepareSegments();
    void _buildBody(const Episode& episode);
    void _showPage(Page page);

    ScreenServices& _services;
    qint64 _episodeId;
    bool _firstShown = false;
    bool _loadReadinessOnBuild = false; // shown before the episode was read

    PageStack<Page>* _pages;
    ErrorPage* _notFound;
    QWidget* _episodePage = nullptr;
    ReadinessBanner* _banner = nullptr;
    PrepareSection* _prepare = nullptr;
    SegmentList* _segments = nullptr;
};

} // namespace kestrune
