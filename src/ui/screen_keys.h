#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QKeyEvent;
class QWidget;

namespace kestrune {

// A screen's single-key shortcuts (Space, R, arrows, …) while the screen is shown, whichever of
// its children has the focus. The keys stay with whoever owns them by nature: a text field, an
// open overlay, another window, and a focused button for the keys that press it. Keys pressed
// with a modifier are left alone, and a held key acts once.
class ScreenKeys : public QObject {
    Q_OBJECT
public:
    // handler: true when it took the key. keys: those the screen answers; a held one of them is
    // swallowed, not repeated.
    ScreenKeys(QWidget* screen, QList<int> keys, std::function<bool(int key)> handler);
    ~ScreenKeys() override;

    // Whether the screen would see this key now (for callers that route keys themselves).
    bool wouldHandle(const QKeyEvent& key, QWidget* focus) const;

    static bool isTextInput(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _takeFocus();

    QPointer<QWidget> _screen;
    QList<int> _keys;
    std::function<bool(int)> _handler;
};

} // namespace kestrune
