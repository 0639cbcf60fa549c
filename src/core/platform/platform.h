#pragma once

#include "core/platform/clock.h"
#include "core/platform/paths.h"
#include "core/platform/secret_store.h"
#include "core/platform/url_opener.h"
#include "core/platform/web_view.h"

#include <memory>

namespace kestrune {

// The operating-system seams the container hands to services and screens. Tests replace
// any of them; each issue that needs another seam adds it here.
struct Platform {
    std::shared_ptr<Paths> paths;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<UrlOpener> urlOpener;
    // Left empty by system(): the Qt WebEngine views live in the views library, which
    // links widgets, and AppContainer supplies them there.
    std::shared_ptr<WebViewFactory> webViews;

    // The real implementations of every seam.
    static Platform system();
};

} // namespace kestrune
