#pragma once

#include "data/db/tables.h"

#include <QWidget>

class QVBoxLayout;

namespace kestrune {

struct AppTheme;

// The heading "Daily log" over the most recent study days, newest first: one dense row each
// with the day key and the day's average and session count.
class DailyLog : public QWidget {
    Q_OBJECT
public:
    static constexpr int shownDays = 14;
    static constexpr int rowHeight = 48;

    explicit DailyLog(const AppTheme& theme, QWidget* parent = nullptr);

    // rows ascending by day key, as the progress service lists them.
    void setRows(const QList<DailyStudyStat>& rows);

    // "82.5 (3 sessions)": one decimal, and the plural for every count.
    static QString summaryText(const DailyStudyStat& day);

private:
    QVBoxLayout* _rows;
    const AppTheme& _theme;
};

} // namespace kestrune
