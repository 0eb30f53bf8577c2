/*
 * Finds SLSSetAppearanceThemeLegacy in the SkyLight framework, at the path systemPath gives,
 * through dlopen and dlsym, and hands back its function pointer or null.
 */
#include "platform/skylight.h"

#include "platform/environment.h"

#include <dlfcn.h>

namespace mivora::platform {

SetAppearanceThemeFunction skyLightSetAppearanceTheme() {
    // Resolved only once: a failed load or lookup caches null for good, so each caller must check
    // it.
    static const SetAppearanceThemeFunction function = []() -> SetAppearanceThemeFunction {
        std::string path = systemPath("/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight");
        // Kept loaded for the life of the process.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW);
        if (handle == nullptr) return nullptr;
        void* symbol = ::dlsym(handle, "SLSSetAppearanceThemeLegacy");
        return reinterpret_cast<SetAppearanceThemeFunction>(symbol);
    }();
    return function;
}

} // namespace mivora::platform
