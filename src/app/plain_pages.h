#pragma once

#include <QWidget>

namespace kestrune {

class Router;

// The page of a screen that is not built yet: a top bar titled with its location.
class PlaceholderScreen : public QWidget {
    Q_OBJECT
public:
    PlaceholderScreen(const QString& location, Router* router, QWidget* parent = nullptr);
};

// Shown for a result location reached without its assessment.
class MissingResultPage : public QWidget {
    Q_OBJECT
public:
    explicit MissingResultPage(QWidget* parent = nullptr);
};

} // namespace kestrune
