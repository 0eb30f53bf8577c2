// The one operation that puts a custom icon on an application for one
// appearance slot: applyIcon. It runs the privileged helper only when the slot
// is the one the system shows now (else it only caches), and always caches.
#pragma once

#include "apps/installed_app.h"
#include "core/reply.h"
#include "icons/appearance.h"

#include <optional>
#include <string>

namespace mivora::icons {

// What applyIcon did; also the reply of set-icon.
struct ApplyIconResult : core::Reply {
    bool success = true;
    apps::InstalledApp app;
    std::string appearance;
    bool appliedToBundle = false;
    std::string cachedFile;
    std::string message;

    ApplyIconResult(apps::InstalledApp application, std::string slot, bool applied, std::string file,
                    std::string said);
    void write(core::PrettyJSONWriter& out) const override;
    std::string text() const override; // "✓ " and the message
};

ApplyIconResult applyIcon(const apps::InstalledApp& app, const std::string& iconPath,
                          IconAppearance appearance, const std::string& cacheDirectory,
                          const std::string& helperScript, const std::string& fileicon, bool quit);

std::string selfDrawnDockIconMessage(const std::string& displayName, const std::optional<std::string>& hint);

} // namespace mivora::icons
