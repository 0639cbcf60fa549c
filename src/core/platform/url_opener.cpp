/*
 * Passes the address to the desktop's handler and returns its answer.
 */
#include "core/platform/url_opener.h"

#include <QDesktopServices>

namespace kestrune {

bool SystemUrlOpener::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace kestrune
