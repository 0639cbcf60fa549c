#pragma once

#include <QDateTime>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QTimer;

namespace kestrune {

struct AppTheme;
class Clock;
class MaterialButton;

// "Fetching YouTube captions… 1m 5s" after 65 seconds.
QString prepareStatusText(qint64 elapsedSeconds);

// The episode's head: its title, "Prepare shadow segments" and, while preparing, a status line
// that counts the seconds. It asks for preparing with prepareRequested(); its owner runs it.
class PrepareSection : public QWidget {
    Q_OBJECT
public:
    PrepareSection(const QString& title, std::shared_ptr<Clock> clock, const AppTheme& theme, QWidget* parent = nullptr);
    ~PrepareSection() override;

    // Whether the backend can prepare at all; the button is live only then and when idle.
    void setAvailable(bool available);
    void setPreparing(bool preparing);
    bool isPreparing() const { return _startedAt.has_value(); }

signals:
    void prepareRequested();

private:
    void _tick();
    void _refresh();

    std::shared_ptr<Clock> _clock;
    bool _available = false;
    std::optional<QDateTime> _startedAt;
    QString _status;
    QTimer* _ticker;
    MaterialButton* _button;
    QLabel* _statusLine;
};

} // namespace kestrune
