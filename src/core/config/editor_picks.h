#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace kestrune {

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
