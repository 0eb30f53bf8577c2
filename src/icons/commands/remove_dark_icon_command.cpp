#include "icons/commands/remove_dark_icon_command.h"

#include "apps/app_lookup.h"
#include "core/errors.h"
#include "core/locations.h"
#include "core/shell.h"
#include "icons/appearance.h"
#include "icons/application_turn.h"
#include "icons/commands/remove_icon_command.h"
#include "icons/helper_command.h"
#include "icons/icon_cache.h"
#include "icons/system_app_proxies.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"
#include "platform/interruption.h"
#include "platform/store_errors.h"

namespace mivora::icons {

namespace {

// How the dark slot goes: whether the light icon goes back on the bundle first.
// The light icon goes onto the bundle before the dark slot is dropped, so that
// a missing or failing helper leaves the cache and its images as they were. A
// light image that is gone can never go back on; the dark slot is removed all
// the same (it could otherwise never be removed) and the reply says so.
struct DarkRemoval {
    std::optional<std::string> lightIcon;
    bool lightMissing = false;
    bool darkMode = false; // the system's appearance when the plan was made
    bool reapply = false;
};

DarkRemoval planDarkRemoval(const IconCacheEntry& entry) {
    DarkRemoval plan;
    plan.lightIcon = cachedImagePath(core::cacheDirectory(), entry.iconFileName);
    plan.lightMissing =
        !plan.lightIcon || !platform::fileExists(*plan.lightIcon) || platform::isDirectory(*plan.lightIcon);
    plan.darkMode = currentAppearance() == IconAppearance::dark;
    plan.reapply = plan.darkMode && !plan.lightMissing;
    if (plan.reapply) requireHelperFiles(core::helperScriptPath(), core::fileiconPath());
    // Nor is the light icon put back when the dark slot could not be dropped afterwards.
    platform::checkWritable(iconCacheFilePath());
    return plan;
}

// The change: the light icon back on (when planned), then the dark slot out of the cache.
void removeDarkVariant(platform::ChangeSession& session, platform::FileLock& turn,
                       const apps::InstalledApp& app, const apps::InstalledApp& cacheApp,
                       const DarkRemoval& plan, IconCacheRead& read) {
    // A signal that came before the change ends the run here, with nothing changed.
    session.check();
    if (plan.reapply) {
        // Held from the helper on (it is let finish: its exit status says
        // whether the light icon went on) until the cache agrees with the bundle.
        session.hold();
        runHelper(turn, core::helperScriptPath(), core::fileiconPath(), cacheApp.path, *plan.lightIcon);
    }
    try {
        removeCachedDarkIcon(cacheApp.path, core::cacheDirectory(), &read);
    } catch (const std::exception& error) {
        if (!plan.reapply) throw;
        throw core::CLIError::iconSetFailed(
            "The light icon is back on " + app.name +
            ", but its dark variant could not be removed from the cache: " + platform::causeOf(error) +
            ". Run remove-dark-icon again to remove it.");
    }
    session.settle(plan.reapply
                       ? "Interrupted: the light icon is back on " + app.name +
                             " and its dark variant is gone from the cache."
                       : "Interrupted: the dark variant of " + app.name + " is gone from the cache.");
}

std::string removalMessage(const apps::InstalledApp& app, const DarkRemoval& plan) {
    std::string message = plan.reapply
                              ? "Removed dark icon variant for " + app.name + " and reapplied the light icon"
                              : "Removed dark icon variant for " + app.name;
    if (plan.darkMode && plan.lightMissing)
        message += "; its cached light icon is missing, so none was reapplied";
    return message;
}

} // namespace

std::string RemoveDarkIconResult::text() const {
    return (removedDarkVariant ? "✓ " : "") + message + "\n";
}

core::CommandConfiguration RemoveDarkIconCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "remove-dark-icon";
    config.abstract = "Remove only the cached Dark Mode variant for an app";
    return config;
}

void RemoveDarkIconCommand::declare(core::Arguments& arguments) {
    arguments.positional("target", target, "App name, .app path, or folder path", {.completesFiles = true});
    arguments.flag("json", json, "Output JSON for agents");
}

std::unique_ptr<core::Reply> RemoveDarkIconCommand::run() {
    return changing.run(
        [&](platform::ChangeSession& change) -> std::unique_ptr<core::Reply> { return remove(change); });
}

void RemoveDarkIconCommand::afterReply() {
    changing.finish();
}

std::unique_ptr<RemoveDarkIconResult> RemoveDarkIconCommand::remove(platform::ChangeSession& session) {
    // A proxy bundle's path stands for its original application.
    apps::InstalledApp app = originalApplication(apps::resolveAppArgument(target));
    // Takes its turn with the other runs that change this application, and
    // decides from what the stores hold once it has it.
    platform::FileLock turn = takeApplicationTurn(app.path);
    apps::InstalledApp cacheApp = resolveSystemAppProxyTarget(app);

    IconCacheRead read = readIconCache();
    auto entry = findIconCacheEntry(read.cache, cacheApp.path);
    if (entry == read.cache.end() || !entry->second.darkIconFileName)
        return std::make_unique<RemoveDarkIconResult>(app, false, false, false,
                                                      "No dark icon variant cached for " + app.name);
    DarkRemoval plan = planDarkRemoval(entry->second);
    removeDarkVariant(session, turn, app, cacheApp, plan, read);
    return std::make_unique<RemoveDarkIconResult>(app, plan.reapply, true, true, removalMessage(app, plan));
}

} // namespace mivora::icons
