#pragma once

#include "ui/buttons.h"

#include <QCoroTask>

namespace kestrune {

class ScreenServices;

// The home screen's way into the review, with the number of words due today. The number is
// read again each time the button is shown.
class ReviewEntryButton : public MaterialButton {
    Q_OBJECT
public:
    explicit ReviewEntryButton(ScreenServices& services, QWidget* parent = nullptr);

    // "Review", or "Review · 3" with words due.
    static QString label(qint64 dueToday);
    qint64 dueToday() const { return _dueToday; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> _refresh();

    ScreenServices& _services;
    qint64 _dueToday = 0;
};

} // namespace kestrune
