#pragma once

#include <QWidget>

class QLabel;

namespace kestrune {

struct AppTheme;

class CircularSpinner;
class LocalServerStatus;
class MaterialButton;

// One line under the top bar while the local server starts ("Starting the local server…") or
// when it could not be reached or started (the reason and "Try again"). Hidden otherwise.
class LocalServerBand : public QWidget {
    Q_OBJECT
public:
    LocalServerBand(LocalServerStatus& status, const AppTheme& theme, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void _follow();

    LocalServerStatus& _status;
    const AppTheme& _theme;
    CircularSpinner* _spinner;
    QLabel* _text;
    QLabel* _details;
    MaterialButton* _retry;
    bool _failed = false;
};

} // namespace kestrune
