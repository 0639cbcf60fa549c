#pragma once

#include <QPointer>
#include <QStackedWidget>

#include <map>

namespace kestrune {

// A screen's named pages: shown and asked for by name, never by index. A page built later
// (a body made once its data is read) is put under its name then, replacing the old one.
template <class Page>
class PageStack final : public QStackedWidget {
public:
    explicit PageStack(Page fallback, QWidget* parent = nullptr) : QStackedWidget(parent), _fallback(fallback) {}

    void put(Page name, QWidget* page)
    {
        if (QWidget* old = _pages[name].data(); old && old != page) {
            removeWidget(old);
            old->deleteLater();
        }
        _pages[name] = page;
        addWidget(page);
    }

    void showPage(Page name)
    {
        if (QWidget* page = _pages[name].data())
            setCurrentWidget(page);
    }

    // The page shown; the fallback while none of the named ones is.
    Page page() const
    {
        for (const auto& [name, page] : _pages) {
            if (page && page.data() == currentWidget())
                return name;
        }
        return _fallback;
    }

private:
    Page _fallback;
    std::map<Page, QPointer<QWidget>> _pages;
};

} // namespace kestrune
