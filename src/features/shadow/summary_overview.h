#pragma once

#include <QWidget>

#include <optional>

class QLabel;

namespace kestrune {

struct AppTheme;

// The head of an episode's summary: its title, the average with its caption, the counts and
// the word of encouragement.
class SummaryOverview : public QWidget {
    Q_OBJECT
public:
    SummaryOverview(const QString& title, std::optional<double> average, qint64 segments, qint64 attempts,
                    const AppTheme& theme, QWidget* parent = nullptr);
};

} // namespace kestrune
