#include "app/app_container.h"

#include "core/util/pending_work.h"

#include "ui/player/qt_web_engine_view.h"
#include "ui/player/youtube_segment_player_state.h"
#include "app/app_routes.h"
#include "app/segment_navigation.h"
#include "ui/router/router.h"
#include "core/theme/app_theme.h"
#include "core/util/app_exception.h"
#include "data/api/backend_client.h"
#include "data/db/app_database.h"
#include "data/repositories/podcast_repository.h"
#include "data/repositories/word_review_repository.h"
#include "core/notifications/notification_service.h"
#include "data/progress/study_progress_service.h"
#include "data/user/user_profile_service.h"

#include <QDir>

namespace kestrune {

AppContainer::AppContainer(AppContainerOverrides overrides) : _overrides(std::move(overrides))
{
    // Needed even when a platform is passed in, because each empty seam is filled from it on its
    // own. With an override that sets just the clock, that clock stays and the paths, secrets and
    // other seams come from the system.
    const Platform system = Platform::system();
    _platform = _overrides.platform.value_or(system);
    if (!_platform.paths)
        _platform.paths = system.paths;
    if (!_platform.clock)
        _platform.clock = system.clock;
    if (!_platform.secrets)
        _platform.secrets = system.secrets;
    if (!_platform.urlOpener)
        _platform.urlOpener = system.urlOpener;
    // This default is made here and not taken from the system platform.
    if (!_platform.webViews)
        _platform.webViews = std::make_shared<QtWebEngineViewFactory>();
    if (!_platform.processes)
        _platform.processes = system.processes;
    // The program's reminder service is the one start-up prepared; a replaced scheduler
    // (tests) gets a service of its own.
    if (_overrides.platform && _overrides.platform->notifications)
        _notifications = std::make_unique<NotificationService>(_platform.notifications, std::make_shared<QtTimeZoneSource>(),
                                                               _platform.clock);
    if (!_platform.createRecorder)
        _platform.createRecorder = system.createRecorder;
    if (!_platform.createPlayer)
        _platform.createPlayer = system.createPlayer;
    if (!_platform.createSpeech)
        _platform.createSpeech = system.createSpeech;
    _backendBaseUrl = _overrides.backendBaseUrl.value_or(BackendClient::defaultBaseUrl());
}

AppContainer::~AppContainer()
{
    dispose();
}

QString AppContainer::databasePath() const
{
    // Reads the paths seam alone, so asking for the path does not open the database.
    return QDir(_platform.paths->documentsDir()).filePath(AppDatabase::fileName);
}

AppDatabase& AppContainer::database()
{
    if (_disposed)
        throw StateError(QStringLiteral("The container has been disposed."));
    if (!_database)
        _database = std::make_unique<AppDatabase>(databasePath());
    return *_database;
}

BackendClient& AppContainer::backendClient()
{
    if (_disposed)
        throw StateError(QStringLiteral("The container has been disposed."));
    if (!_backendClient)
        _backendClient = std::make_unique<BackendClient>(_backendBaseUrl);
    return *_backendClient;
}

PodcastRepository& AppContainer::repository()
{
    // No disposed check is needed here: dispose() clears this pointer, so a later call goes on to
    // database(), which throws. The progress, profile and word review accessors rely on the same
    // thing.
    if (!_repository)
        _repository = std::make_unique<PodcastRepository>(database(), backendClient(), _platform.paths);
    return *_repository;
}

StudyProgressService& AppContainer::progressService()
{
    if (!_progress)
        _progress = std::make_unique<StudyProgressService>(database(), _platform.clock, [this](QDateTime first) {
            // The choice is made when the callback runs, not when the progress service is created.
            // The callback holds this container's pointer, so the service must not outlive the
            // container.
            NotificationService& reminders = _notifications ? *_notifications : NotificationService::instance();
            return reminders.scheduleDayThreeReminder(first);
        });
    return *_progress;
}

UserProfileService& AppContainer::profileService()
{
    if (!_profile)
        _profile = std::make_unique<UserProfileService>(database(), backendClient(), _platform.secrets);
    return *_profile;
}

WordReviewRepository& AppContainer::wordReview()
{
    if (!_wordReview)
        _wordReview = std::make_unique<WordReviewRepository>(database());
    return *_wordReview;
}

Router& AppContainer::router()
{
    if (_disposed)
        throw StateError(QStringLiteral("The container has been disposed."));
    if (!_router) {
        // The route builders need the router itself (for back actions), so it exists first.
        _router = std::make_unique<Router>(QList<RouteDef>{});
        // The pointer is already set at this point, so a factory that calls router() gets this
        // same instance, still without routes, and does not start a second one.
        ScreenFactory screens = _overrides.screens ? _overrides.screens(*this) : defaultScreens(*this);
        _router->setRoutes(appRoutes(*this, std::move(screens)));
    }
    return *_router;
}

PendingWork& AppContainer::pendingWork()
{
    if (!_pendingWork)
        _pendingWork = std::make_unique<PendingWork>();
    return *_pendingWork;
}

LocalServerStatus& AppContainer::localServer()
{
    if (_disposed)
        throw StateError(QStringLiteral("The container has been disposed."));
    if (!_localServer) {
        // A replacement wins outright, and localServerLaunch is then not read. Making the
        // supervisor here does not start a server; that waits for its start().
        if (_overrides.localServer)
            _localServer = _overrides.localServer();
        else
            _localServer = std::make_unique<LocalServerSupervisor>(
                _backendBaseUrl, _overrides.localServerLaunch.value_or(LocalServerLaunch::forThisProgram()));
    }
    return *_localServer;
}

LocalServerSupervisor* AppContainer::localServerSupervisor()
{
    // Null when the replacement is of another class. Like localServer(), it may create the
    // instance and throws after disposal.
    return qobject_cast<LocalServerSupervisor*>(&localServer());
}

void AppContainer::dispose()
{
    if (_disposed)
        return;
    // Set before the teardown, so that database(), backendClient(), router() and localServer()
    // throw from here on and nothing torn down below can bring a new one to life.
    _disposed = true;
    _router.reset();
    // A server this run started stops with it; one it found running stays.
    _localServer.reset();
    // These four were built from the database, and two of them from the backend client as well, so
    // they go before either.
    _repository.reset();
    _progress.reset();
    _profile.reset();
    _wordReview.reset();
    _backendClient.reset();
    // Null when no one used the database in this run.
    if (_database)
        _database->close();
    _database.reset();
}

const AppTheme& AppContainer::theme() const
{
    return AppTheme::light();
}

DictionaryService::Origins AppContainer::dictionaryOrigins() const
{
    return _overrides.dictionaryOrigins.value_or(DictionaryService::Origins::defaults());
}

YoutubeSegmentPlayerServices AppContainer::playerServices() const
{
    // Filled from the seams the constructor settled, so defaults are already in place.
    YoutubeSegmentPlayerServices services;
    services.webViews = _platform.webViews;
    services.urlOpener = _platform.urlOpener;
    services.backendBaseUrl = _backendBaseUrl;
    return services;
}

QCoro::Task<void> AppContainer::openSegment(QPointer<QWidget> context, qint64 episodeId, qint64 segmentIndex)
{
    return openEpisodeSegment(std::move(context), *this, episodeId, segmentIndex);
}

} // namespace kestrune
