#pragma once

#include "data/api/backend_records.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QLabel;
class QTimer;

namespace kestrune {

struct AppTheme;
class BackendClient;
class LinearProgressBar;
class LocalServerStatus;

// What the band shows of the server's pronunciation model: hidden unless the model is being
// downloaded (with its progress) or its download failed (the server's sentence, and that the
// basic scorer answers meanwhile).
struct ModelBandView {
    bool shown = false;
    bool failed = false;
    QString text;
    QString detail;
    std::optional<qreal> progress; // 0-1 while downloading

    static ModelBandView of(const std::optional<PronunciationModelState>& model);
    // When to ask the server again after an answer (or a failed call: absent answer); nothing
    // once there is nothing more to follow (ready, off, a server without the model).
    static std::optional<int> nextAskMs(const std::optional<BackendReadiness>& answer);
    bool operator==(const ModelBandView&) const = default;
};

// One band under the home screen's top bar while the local server fetches its pronunciation
// model, or when that failed. While the local server runs it follows the server's readiness,
// asking again while there is news to come: every second while downloading, less often after a
// failure (the server tries again by itself). Only the local server fetches the model.
class ModelBand : public QWidget {
    Q_OBJECT
public:
    static constexpr int downloadingAskMs = 1000;
    static constexpr int waitingAskMs = 5000;

    ModelBand(LocalServerStatus& server, BackendClient& client, const AppTheme& theme, QWidget* parent = nullptr);

    const ModelBandView& view() const { return _view; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void _follow();
    QCoro::Task<void> _ask();
    void _present(const ModelBandView& view);

    LocalServerStatus& _server;
    BackendClient& _client;
    const AppTheme& _theme;
    QTimer* _next;
    LinearProgressBar* _bar;
    QLabel* _text;
    QLabel* _detail;
    ModelBandView _view;
    bool _asking = false;
};

} // namespace kestrune
