#pragma once

#include "ui/player/youtube_segment_player_state.h"

#include <QWidget>

class QVBoxLayout;

namespace kestrune {

class MaterialButton;

// Plays one segment of the host's video in the window: the backend's embed page for the
// video and the time range, in an embedded web view driven by the page's script functions.
// A black box stands in while there is no web view. The owner drives it through state().
class YoutubeSegmentPlayer : public QWidget {
    Q_OBJECT
public:
    YoutubeSegmentPlayer(YoutubeSegmentPlayerInputs inputs, YoutubeSegmentPlayerServices services,
                         QWidget* parent = nullptr);
    ~YoutubeSegmentPlayer() override;

    YoutubeSegmentPlayerState* state() const { return _state; }
    // New inputs; another video or time range reloads the page in place.
    void setInputs(YoutubeSegmentPlayerInputs inputs);

    static constexpr const char* creatorLineText = "Enjoying this? Give the original creator a like on YouTube. 😊";

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class YoutubeSegmentPlayerState;
    void _refresh();
    void _applyLayout();

    YoutubeSegmentPlayerState* _state = nullptr;
    QWidget* _videoArea;
    QVBoxLayout* _videoLayout;
    QWidget* _placeholder;
    // A web view waits to join until a cover hides the window's change of surface.
    bool _coverPending = false;
    MaterialButton* _openLink;
    QWidget* _creatorLine;
};

} // namespace kestrune
