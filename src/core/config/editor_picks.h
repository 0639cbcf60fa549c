#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace kestrune {

// Where the program's help lives.
inline constexpr const char* helpPageUrl = "https://kestrune.app/help";
// The video service's hosts for thumbnails and watch pages.
inline constexpr const char* youtubeThumbnailHost = "i.ytimg.com";
inline constexpr const char* youtubeWatchHost = "www.youtube.com";

// A captioned clip the editors recommend; it opens with one tap.
struct EditorPick {
    QString videoId;
    QString label;
    QString title;

    // The standard high-quality thumbnail on the thumbnail host.
    QUrl thumbnailUrl() const;
    // The standard watch page: /watch?v=<id>.
    QUrl watchUrl() const;
};

// The editor's picks, in the order the home screen shows them.
const QList<EditorPick>& editorPicks();

} // namespace kestrune
