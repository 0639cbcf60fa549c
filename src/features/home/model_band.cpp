#include "features/home/model_band.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "core/util/async.h"
#include "data/api/backend_client.h"
#include "features/local_server_status.h"
#include "ui/labels.h"
#include "ui/progress_indicators.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrune {

ModelBandView ModelBandView::of(const std::optional<PronunciationModelState>& model)
{
    using State = PronunciationModelState::State;
    ModelBandView view;
    if (!model)
        return view;
    if (model->state == State::downloading) {
        view.shown = true;
        view.text = QStringLiteral("Downloading the pronunciation model… %1 %").arg(model->percent);
        view.progress = model->percent / 100.0;
    } else if (model->state == State::failed) {
        view.shown = true;
        view.failed = true;
        view.text = model->error.isEmpty() ? QStringLiteral("The pronunciation model could not be downloaded.") : model->error;
        view.detail = QStringLiteral("Until it is ready, the basic scorer scores your recordings.");
    }
    return view;
}

std::optional<int> ModelBandView::nextAskMs(const std::optional<BackendReadiness>& answer)
{
    using State = PronunciationModelState::State;
    // No answer yet: the server may still be coming up.
    if (!answer)
        return ModelBand::waitingAskMs;
    const auto& model = answer->pronunciationModel;
    if (!model || model->state == State::ready || model->state == State::off)
        return std::nullopt;
    return model->state == State::failed ? ModelBand::waitingAskMs : ModelBand::downloadingAskMs;
}

ModelBand::ModelBand(LocalServerStatus& server, BackendClient& client, const AppTheme& theme, QWidget* parent)
    : QWidget(parent), _server(server), _client(client), _theme(theme), _next(new QTimer(this))
{
    setObjectName(QStringLiteral("modelBand"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(space::l, space::s, space::l, space::s);
    column->setSpacing(space::xs);
    _text = themedLabel(QString(), theme.text.bodyMedium, theme.colors.onSurface, this);
    _text->setObjectName(QStringLiteral("modelBandText"));
    _text->setWordWrap(true);
    column->addWidget(_text);
    _detail = themedLabel(QString(), theme.text.bodySmall, theme.colors.onErrorContainer, this);
    _detail->setObjectName(QStringLiteral("modelBandDetail"));
    _detail->setWordWrap(true);
    column->addWidget(_detail);
    _bar = new LinearProgressBar(this);
    _bar->setObjectName(QStringLiteral("modelBandProgress"));
    column->addWidget(_bar);
    _next->setSingleShot(true);
    connect(_next, &QTimer::timeout, this, [this] { runDetached(_ask(), QStringLiteral("Pronunciation model state")); });
    connect(&_server, &LocalServerStatus::changed, this, &ModelBand::_follow);
    hide();
    _follow();
}

void ModelBand::_follow()
{
    if (_server.state() != LocalServerStatus::State::Running) {
        // The local server's own band tells what is wrong with the server.
        _next->stop();
        _present({});
        return;
    }
    if (!_asking && !_next->isActive())
        runDetached(_ask(), QStringLiteral("Pronunciation model state"));
}

QCoro::Task<void> ModelBand::_ask()
{
    QPointer<ModelBand> self(this);
    BackendClient* client = &_client;
    _asking = true;
    auto readiness = co_await settle(client->fetchReadiness());
    if (!self)
        co_return;
    _asking = false;
    if (_server.state() != LocalServerStatus::State::Running)
        co_return;
    const std::optional<BackendReadiness> answer = readiness.ok() ? readiness.value : std::nullopt;
    // A failed call changes nothing that is shown.
    if (answer)
        _present(ModelBandView::of(answer->pronunciationModel));
    const auto wait = ModelBandView::nextAskMs(answer);
    if (wait)
        _next->start(*wait);
}

void ModelBand::_present(const ModelBandView& view)
{
    if (view == _view)
        return;
    _view = view;
    if (!view.shown) {
        hide();
        return;
    }
    const ColorScheme& c = _theme.colors;
    QPalette pal = _text->palette();
    pal.setColor(QPalette::WindowText, view.failed ? c.onErrorContainer : c.onSurface);
    _text->setPalette(pal);
    _text->setText(view.text);
    _detail->setText(view.detail);
    _detail->setVisible(!view.detail.isEmpty());
    _bar->setVisible(view.progress.has_value());
    _bar->setValue(view.progress);
    show();
    update();
}

void ModelBand::paintEvent(QPaintEvent*)
{
    // A failure sits on the error container, like the local server's band; a download is news.
    const ColorScheme& c = _theme.colors;
    QPainter p(this);
    p.fillRect(rect(), _view.failed ? c.errorContainer : c.surfaceContainerHigh);
}

} // namespace kestrune
