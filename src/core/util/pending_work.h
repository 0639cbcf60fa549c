#pragma once

#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace kestrune {

// Work the program must not end under: a take being scored and saved. Each piece holds a
// token while it runs; the window waits for none to be left before it closes.
class PendingWork : public QObject {
    Q_OBJECT
public:
    using Token = std::shared_ptr<void>;

    explicit PendingWork(QObject* parent = nullptr) : QObject(parent) {}

    // Held until the work ends; the token may outlive this object.
    Token hold();
    int count() const { return _count; }
    bool idle() const { return _count == 0; }
    // True once nothing is held, false when the limit came first.
    QCoro::Task<bool> whenIdle(std::chrono::milliseconds limit);

signals:
    void countChanged(int count);

private:
    void _release();

    int _count = 0;
};

} // namespace kestrune
