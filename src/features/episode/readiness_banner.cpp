/*
 * Asks the backend for its readiness and shows the answer as a band, a progress bar or nothing.
 * load() clears the last answer and starts _load(), which stores the new one, has _present()
 * rebuild the content and emits changed(). The display follows from three fields: neither
 * _readiness nor _failure means still asking, and _reachable tells the two kinds of failure apart.
 */
#include "features/episode/readiness_banner.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "core/util/async.h"
#include "core/util/error_text.h"
#include "data/api/backend_client.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/layouts.h"
#include "ui/progress_indicators.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// Builds a filled row with selectable text and, if given, an action at its right edge. The box
// takes over the action but has no parent itself; the caller puts it into a layout, which gives it
// one.
QWidget* band(const QString& objectName, const QString& text, const QColor& fill, const QColor& ink,
             QWidget* action = nullptr)
{
    auto* box = new QFrame;
    box->setObjectName(objectName);
    box->setAutoFillBackground(true);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, fill);
    box->setPalette(pal);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(space::l, space::m, space::l, space::m);
    auto* label = themedLabel(text, pixelFont(fontSize::banner, QFont::Normal), ink, box);
    label->setObjectName(QStringLiteral("bannerText"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label, 1);
    if (action) {
        action->setParent(box);
        layout->addWidget(action, 0, Qt::AlignVCenter);
    }
    return box;
}

} // namespace

ReadinessBanner::ReadinessBanner(BackendClient& client, const AppTheme& theme, QWidget* parent)
    : QWidget(parent), _client(client), _theme(theme), _layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("readinessBanner"));
    _layout->setContentsMargins(0, 0, 0, 0);
    _present();
}

// Clears all three fields first, so the progress bar shows and backendAvailable() is false until
// the answer is in. changed() is emitted only with that answer.
void ReadinessBanner::load()
{
    _readiness.reset();
    _failure = nullptr;
    _reachable = false;
    _present();
    runDetached(_load(), QStringLiteral("Backend readiness"));
}

// Tries the readiness request first and falls back to a plain reachability check only when it
// fails. Each outcome is stored in full before _present() and changed(), because listeners read
// backendAvailable() at once.
QCoro::Task<void> ReadinessBanner::_load()
{
    QPointer<ReadinessBanner> self(this);
    BackendClient* client = &_client;
    auto readiness = co_await settle(client->fetchReadiness());
    if (!self)
        co_return;
    if (readiness.ok()) {
        _readiness = readiness.value;
        _failure = nullptr;
        _reachable = false;
        _present();
        emit changed();
        co_return;
    }
    // Without readiness, a backend that still answers can prepare segments.
    auto reachable = co_await settle(client->ensureReachable());
    if (!self)
        co_return;
    _reachable = reachable.ok();
    // Kept even when the backend is reachable, since a null _failure without readiness would mean
    // still asking. The text comes from the readiness request, not from the second check.
    _failure = readiness.failure;
    _present();
    emit changed();
}

// Replaces the content with what the current fields call for, keeping nothing from the previous
// state.
void ReadinessBanner::_present()
{
    clearLayout(_layout);
    QWidget* content = nullptr;
    if (!_readiness && !_failure) {
        auto* bar = new LinearProgressBar;
        bar->setObjectName(QStringLiteral("readinessProgress"));
        content = bar;
    } else if (_failure) {
        const QString text = _reachable
            ? QStringLiteral("Backend is running. Azure is only needed when you score a recording.")
            : QStringLiteral("Could not reach backend (") + textForm(_failure) + QStringLiteral(").");
        QWidget* retry = nullptr;
        // Only an unreachable backend gets the button. The click is passed on as a signal, so the
        // owner decides whether to start a server or call load().
        if (!_reachable) {
            auto* button = new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Try again"));
            button->setObjectName(QStringLiteral("readinessRetry"));
            connect(button, &QAbstractButton::clicked, this, &ReadinessBanner::retryRequested);
            retry = button;
        }
        content = band(QStringLiteral("backendBanner"), text, _theme.elements.unreachableBand, _theme.colors.onSurface, retry);
    } else if (!_readiness->azureSpeechReachable) {
        content = band(QStringLiteral("azureBanner"),
                       QStringLiteral("Azure Speech is required for scoring recordings. Set AZURE_SPEECH_KEY in server/.env "
                                      "before you tap Finish & score."),
                       _theme.elements.scorerMissingBand, _theme.elements.onScorerMissingBand);
    }
    // Null when readiness is known and Azure Speech is reachable: the banner is then empty.
    if (content)
        _layout->addWidget(content);
}

} // namespace kestrune
