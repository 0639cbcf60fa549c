#pragma once

#include <QUrl>

namespace kestrune {

// Opens an address in the system browser. Tests capture the address instead.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the system could not hand the address to a browser.
    virtual bool open(const QUrl& url) = 0;
};

class SystemUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

} // namespace kestrune
