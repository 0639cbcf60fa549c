#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;

namespace kestrune {

// Transient notices at the bottom of a window, one at a time: a new notice replaces the one on
// display, and each stays for its own duration unless removed first.
class NoticeHost : public QWidget {
    Q_OBJECT
public:
    // The host of the window this widget belongs to, created on first use.
    static NoticeHost* of(QWidget* widget);

    void showNotice(const QString& text, int durationMs);
    // Removes the notice on display, if any.
    void hideCurrent();

    bool isShowing() const;
    QString currentText() const;
    // How long the notice on display stays in all, or 0 when none is shown.
    int currentDurationMs() const;

    static constexpr int defaultDurationMs = 4000;

signals:
    void noticeShown(const QString& text);
    void noticeHidden();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    explicit NoticeHost(QWidget* window);
    void _place();

    QLabel* _text;
    QTimer* _timer;
};

} // namespace kestrune
