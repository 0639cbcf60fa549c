#pragma once

#include <QUrl>

namespace kestrune {

// Opens an address in the system's browser. Returns false when the system refuses.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl& url) = 0;
};

class SystemUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

} // namespace kestrune
