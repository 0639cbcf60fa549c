#pragma once

#include <QObject>
#include <QString>

namespace kestrune {

// What screens know of the local backend the program looks after: whether it is coming up,
// running, or could not be reached or started, and why. retry() checks again and starts it
// again when it is not running.
class LocalServerStatus : public QObject {
    Q_OBJECT
public:
    enum class State {
        Unmanaged, // the backend is not on this machine, or nothing was checked yet
        Checking,
        Starting,
        Running,
        Failed,
    };

    using QObject::QObject;

    virtual State state() const = 0;
    // Why the last check or start failed, in a sentence a learner can act on.
    virtual QString problem() const = 0;
    // What the server itself said last, for a details line; empty when there is nothing.
    virtual QString details() const { return {}; }
    virtual void retry() = 0;

signals:
    void changed();
};

} // namespace kestrune
