#pragma once

#include "core/platform/platform.h"
#include "data/dictionary/dictionary_service.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace kestrune {

class AppDatabase;
struct AppTheme;
class BackendClient;
class PodcastRepository;
class StudyProgressService;
class UserProfileService;
class WordReviewRepository;
class Router;
class LocalServerStatus;
class PendingWork;
struct YoutubeSegmentPlayerServices;

// What a screen may take from the program: the shared services and the few program-wide
// actions a screen starts. The program's container implements it; screens never own what
// they get here.
class ScreenServices {
public:
    virtual ~ScreenServices() = default;

    virtual const Platform& platform() const = 0;
    virtual QUrl backendBaseUrl() const = 0;
    virtual AppDatabase& database() = 0;
    virtual BackendClient& backendClient() = 0;
    virtual PodcastRepository& repository() = 0;
    virtual StudyProgressService& progressService() = 0;
    virtual UserProfileService& profileService() = 0;
    virtual WordReviewRepository& wordReview() = 0;
    virtual Router& router() = 0;
    virtual YoutubeSegmentPlayerServices playerServices() const = 0;
    // The colours and type every screen and its parts draw with.
    virtual const AppTheme& theme() const = 0;
    // Where the word sheets look words up and translate them.
    virtual DictionaryService::Origins dictionaryOrigins() const = 0;
    // The local backend the program looks after; it reports Unmanaged for a remote one.
    virtual LocalServerStatus& localServer() = 0;
    // Work the program finishes before it ends, such as a take being scored and saved.
    virtual PendingWork& pendingWork() = 0;

    // Opens a segment on its latest result when it was scored, otherwise on the practice
    // screen. Nothing happens when `context` closes meanwhile; database failures propagate.
    virtual QCoro::Task<void> openSegment(QPointer<QWidget> context, qint64 episodeId, qint64 segmentIndex) = 0;
};

} // namespace kestrune
