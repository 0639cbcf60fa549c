#pragma once

#include "ui/buttons.h"

#include <QWidget>

class QLabel;

namespace kestrune {

// What a screen shows while it reads what it shows: a centred spinner, with a line under it
// when one is given.
class LoadingPage : public QWidget {
    Q_OBJECT
public:
    explicit LoadingPage(const QString& spinnerName, const QString& text = {}, QWidget* parent = nullptr);
};

// The object names tests and the accessibility tree find an error page's two parts by.
struct ErrorPageNames {
    QString message;
    QString retry;
};

// The button that reads again.
struct RetryButtonStyle {
    QString text = QStringLiteral("Try again");
    MaterialButton::Kind kind = MaterialButton::Kind::Tonal;
};

// What a screen shows when that read failed: the error, centred, and a button that reads again.
class ErrorPage : public QWidget {
    Q_OBJECT
public:
    explicit ErrorPage(ErrorPageNames names, RetryButtonStyle retry = RetryButtonStyle(), QWidget* parent = nullptr);

    void setMessage(const QString& text);
    QString message() const;
    // A page for what cannot come back by reading again hides the button.
    void setRetryVisible(bool visible);
    MaterialButton* retryButton() const { return _retry; }

signals:
    void retryRequested();

private:
    QLabel* _message;
    MaterialButton* _retry;
};

} // namespace kestrune
