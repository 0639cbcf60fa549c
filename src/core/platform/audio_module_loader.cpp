/*
 * Turns the audio module's exported function into a table pointer that later calls reuse.
 */
#include "core/config/build_config.h"
#include "core/platform/audio_module.h"
#include "core/platform/module_loader.h"

namespace kestrune::audio {

const Module& module()
{
    static const Module* loaded = nullptr;
    if (!loaded) {
        auto get = reinterpret_cast<GetModule>(resolveModuleSymbol(
            QStringLiteral("kestrune_audio"), QString::fromUtf8(buildconfig::audioModuleBuildPath), getModuleSymbol, QStringLiteral("audio")));
        // A failed lookup throws before this assignment, so the next call tries again.
        loaded = get();
    }
    return *loaded;
}

} // namespace kestrune::audio
