#pragma once

#include "app/local_server_supervisor.h"
#include "features/screen_services.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class AppDatabase;
class BackendClient;
class PodcastRepository;
class NotificationService;
class StudyProgressService;
class UserProfileService;
class Router;
struct ScreenFactory;

// What a test or another entry point replaces in the container.
struct AppContainerOverrides {
    std::optional<Platform> platform;   // missing seams fall back to the system's
    std::optional<QUrl> backendBaseUrl; // otherwise the build's fixed address
    // Replaces the screens the routes build; given the container, returns the factory.
    std::function<ScreenFactory(class AppContainer&)> screens;
    // Replaces the local backend's supervision (tests); otherwise the program's own.
    std::function<std::unique_ptr<LocalServerStatus>()> localServer;
    std::optional<LocalServerLaunch> localServerLaunch;
    std::optional<DictionaryService::Origins> dictionaryOrigins; // otherwise the public services
};

// Owns the shared instances of one run. Each is created at its first use and kept until the
// container is disposed; disposing closes the database. Screens read from it and never own
// services.
class AppContainer final : public ScreenServices {
public:
    explicit AppContainer(AppContainerOverrides overrides = {});
    ~AppContainer();
    AppContainer(const AppContainer&) = delete;
    AppContainer& operator=(const AppContainer&) = delete;

    const Platform& platform() const override { return _platform; }
    QUrl backendBaseUrl() const override { return _backendBaseUrl; }
    QString databasePath() const;

    AppDatabase& database() override;
    BackendClient& backendClient() override;
    PodcastRepository& repository() override;
    StudyProgressService& progressService() override;
    UserProfileService& profileService() override;
    WordReviewRepository& wordReview() override;
    Router& router() override;

    YoutubeSegmentPlayerServices playerServices() const override;
    const AppTheme& theme() const override;
    DictionaryService::Origins dictionaryOrigins() const override;
    LocalServerStatus& localServer() override;
    PendingWork& pendingWork() override;
    // The program's own supervisor, when the local server was not replaced.
    LocalServerSupervisor* localServerSupervisor();
    QCoro::Task<void> openSegment(QPointer<QWidget> context, qint64 episodeId, qint64 segmentIndex) override;

    void dispose();

private:
    AppContainerOverrides _overrides;
    Platform _platform;
    QUrl _backendBaseUrl;
    std::unique_ptr<AppDatabase> _database;
    std::unique_ptr<BackendClient> _backendClient;
    std::unique_ptr<PodcastRepository> _repository;
    std::unique_ptr<NotificationService> _notifications;
    std::unique_ptr<StudyProgressService> _progress;
    std::unique_ptr<UserProfileService> _profile;
    std::unique_ptr<WordReviewRepository> _wordReview;
    std::unique_ptr<Router> _router;
    std::unique_ptr<LocalServerStatus> _localServer;
    std::unique_ptr<PendingWork> _pendingWork;
    bool _disposed = false;
};

} // namespace kestrune
