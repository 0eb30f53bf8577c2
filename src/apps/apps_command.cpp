/*
 * Builds the apps command's reply. run asks discovery for the applications along with their kept
 * Info.plist text, marks each one for which the self-drawn Dock-icon test returns a value, and
 * hands the list to AppsResponse. AppsResponse then prints the list as JSON through write, or as a
 * readable listing through text. The count is fixed from the list at construction, and the source
 * string chooses the listing's heading.
 */
#include "apps/apps_command.h"

#include "apps/app_discovery.h"
#include "apps/self_drawn_dock_icon.h"

#include <utility>

namespace mivora::apps {

// count is initialised after apps because of the field order, so it reads the size of the moved-in
// list. Reordering the fields would make it read an empty vector.
AppsResponse::AppsResponse(std::vector<apps::InstalledApp> listed, std::string from)
    : apps(std::move(listed)), count(static_cast<int>(apps.size())), source(std::move(from)) {}

void AppsResponse::write(core::PrettyJSONWriter& out) const {
    // An entry is two paths' worth of text and its keys.
    size_t bytes = 64;
    // Worked: two applications with 40-byte paths reserve 64 + 2 × (2 × 40 + 160) = 544 bytes.
    for (const auto& app : apps)
        bytes += 2 * app.path.size() + 160;
    out.reserve(bytes);
    out.beginObject();
    out.key("apps");
    out.beginArray();
    for (const auto& app : apps)
        app.write(out);
    out.endArray();
    out.member("count", count);
    out.member("source", source);
    out.endObject();
}

std::string AppsResponse::text() const {
    // An empty list gives this one line, whether the source is the Dock or the folders.
    if (apps.empty()) return "No apps found.\n";
    std::string listing = std::string(source == "dock" ? "Dock Apps" : "Installed Apps") + " (" +
                          std::to_string(apps.size()) + "):\n";
    for (const auto& app : apps) {
        listing += "  " + app.name;
        if (app.bundleId) listing += " [" + *app.bundleId + "]";
        // value_or(false): an application whose flag was never set is listed like one that does
        // not draw its own icon.
        if (app.dockIconControlledByApp.value_or(false))
            listing += "  (draws its own Dock icon — use its in-app icon picker)";
        listing += "\n    " + app.path + "\n";
    }
    return listing;
}

core::CommandConfiguration AppsCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "apps";
    config.abstract = "List installed applications (for agent/automation use)";
    return config;
}

void AppsCommand::declare(core::Arguments& arguments) {
    arguments.positional("query", query, "Filter by app name (optional)");
    arguments.flag("dock", dock, "List only apps pinned in the Dock");
    arguments.flag("json", json, "Output JSON for agents");
}

std::unique_ptr<core::Reply> AppsCommand::run() {
    std::vector<apps::InstalledApp> apps;
    for (auto& [app, info] : apps::discoverInstalledApps(query, dock)) {
        // Any value the test returns counts as drawing its own icon. info is passed only where
        // discovery kept it, which saves the test a second read.
        app.dockIconControlledByApp = apps::detectSelfDrawnDockIcon(app.path, app.name, info).has_value();
        apps.push_back(std::move(app));
    }
    return std::make_unique<AppsResponse>(std::move(apps), dock ? "dock" : "applications");
}

} // namespace mivora::apps
