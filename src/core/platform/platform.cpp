#include "core/platform/platform.h"

namespace kestrune {

Platform Platform::system()
{
    Platform platform;
    platform.paths = std::make_shared<SystemPaths>();
    platform.clock = std::make_shared<SystemClock>();
    platform.secrets = createSystemSecretStore();
    platform.urlOpener = std::make_shared<SystemUrlOpener>();
    return platform;
}

} // namespace kestrune
