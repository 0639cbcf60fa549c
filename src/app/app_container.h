#pragma once

#include "core/platform/platform.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class AppDatabase;
class BackendClient;
class PodcastRepository;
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
};

// Owns the shared instances of one run. Each is created at its first use and kept until the
// container is disposed; disposing closes the database. Screens read from it and never own
// services.
class AppContainer {
public:
    explicit AppContainer(AppContainerOverrides overrides = {});
    ~AppContainer();
    AppContainer(const AppContainer&) = delete;
    AppContainer& operator=(const AppContainer&) = delete;

    const Platform& platform() const { return _platform; }
    QUrl backendBaseUrl() const { return _backendBaseUrl; }
    QString databasePath() const;

    AppDatabase& database();
    BackendClient& backendClient();
    PodcastRepository& repository();
    StudyProgressService& progressService();
    UserProfileService& profileService();
    Router& router();

    void dispose();

private:
    AppContainerOverrides _overrides;
    Platform _platform;
    QUrl _backendBaseUrl;
    std::unique_ptr<AppDatabase> _database;
    std::unique_ptr<BackendClient> _backendClient;
    std::unique_ptr<PodcastRepository> _repository;
    std::unique_ptr<StudyProgressService> _progress;
    std::unique_ptr<UserProfileService> _profile;
    std::unique_ptr<Router> _router;
    bool _disposed = false;
};

} // namespace kestrune
