/*
 * Finds the network module's table through its exported symbol on the first call and hands out the
 * same table afterwards.
 */
#include "core/config/build_config.h"
#include "core/platform/module_loader.h"
#include "data/api/network_module.h"

namespace kestrune::network {

const Module& module()
{
    static const Module* loaded = nullptr;
    if (!loaded) {
        auto get = reinterpret_cast<GetModule>(resolveModuleSymbol(QStringLiteral("kestrune_network"),
                                                                   QString::fromUtf8(buildconfig::networkModuleBuildPath),
                                                                   getModuleSymbol, QStringLiteral("network")));
        // Set only after the lookup returns, so when it throws, the next call tries again.
        loaded = get();
    }
    return *loaded;
}

} // namespace kestrune::network
