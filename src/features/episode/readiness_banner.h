#pragma once

#include "data/api/backend_records.h"

#include <QCoroTask>
#include <QWidget>

#include <exception>
#include <optional>

class QVBoxLayout;

namespace kestrune {

struct AppTheme;
class BackendClient;

// The band above an episode that says whether the backend can prepare and score: a thin
// progress bar while asking, then nothing when all is well or a coloured line saying what is
// missing. It asks once, when load() is called, and announces the answer with changed().
class ReadinessBanner : public QWidget {
    Q_OBJECT
public:
    ReadinessBanner(BackendClient& client, const AppTheme& theme, QWidget* parent = nullptr);

    void load();
    // True once the backend answered, even without its readiness details.
    bool backendAvailable() const { return _readiness.has_value() || _reachable; }

signals:
    void changed();
    // The learner asked to check the backend again (and start it when it is ours).
    void retryRequested();

private:
    QCoro::Task<void> _load();
    void _present();

    BackendClient& _client;
    const AppTheme& _theme;
    std::optional<BackendReadiness> _readiness;
    std::exception_ptr _failure;
    bool _reachable = false;
    QVBoxLayout* _layout;
};

} // namespace kestrune
