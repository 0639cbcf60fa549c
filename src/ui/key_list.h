#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

class QWidget;

namespace kestrune {

struct AppTheme;

// One shortcut as a screen lists it: the key as printed on the keyboard, and what it does.
struct KeyHelp {
    QString key;
    QString action;
};

// A dialog that lists a screen's keys; Escape, a tap outside or Close closes it.
QCoro::Task<void> showKeyList(QWidget* host, const AppTheme& theme, QList<KeyHelp> keys);

} // namespace kestrune
