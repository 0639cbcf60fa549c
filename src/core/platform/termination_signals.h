#pragma once

#include <QObject>

#include <functional>

namespace kestrune {

// Turns the system's requests to end the program (SIGTERM, SIGINT and SIGHUP; on Windows a
// console's close or Ctrl+C) into a call on the event loop's thread, so the program can end the
// way a window close does: its server stopped and its database closed. One per program.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(std::function<void()> onRequest, QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    Q_INVOKABLE void _deliver();

    std::function<void()> _onRequest;
};

} // namespace kestrune
