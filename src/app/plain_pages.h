#pragma once

#include <QWidget>

namespace kestrune {

// Shown for a result location reached without its assessment.
class MissingResultPage : public QWidget {
    Q_OBJECT
public:
    explicit MissingResultPage(QWidget* parent = nullptr);
};

} // namespace kestrune
