#include "icons/commands/remove_icon_command.h"

#include "apps/app_lookup.h"
#include "core/errors.h"
#include "core/locations.h"
#include "core/paths.h"
#include "core/shell.h"
#include "icons/appearance.h"
#include "icons/application_turn.h"
#include "icons/helper_command.h"
#include "icons/icon_cache.h"
#include "icons/system_app_proxies.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"
#include "platform/interruption.h"
#include "platform/store_errors.h"

#include <utility>

namespace mivora::icons {

namespace {

// The application that `target` names: an original application that is gone is
// still undone through its record; a proxy bundle's path stands for its original.
apps::InstalledApp targetApplication(const std::string& target) {
    if (auto recorded = recordedApplication(core::resolveAppPath(target))) return *recorded;
    return originalApplication(apps::resolveAppArgument(target));
}

// Takes the custom icon off a bundle of any kind but a recorded or protected
// system application (a proxy without a record included) through the helper,
// then forgets its cache entry; whether there was one. An entry that could not
// be dropped afterwards is refused before the helper runs.
bool removeBundleIcon(const apps::InstalledApp& app, platform::FileLock& turn) {
    IconCacheRead read = readIconCache();
    if (findIconCacheEntry(read.cache, app.path) != read.cache.end())
        platform::checkWritable(iconCacheFilePath());
    // Held from the helper on (it is let finish: its exit status says whether
    // the icon came off) until the cache agrees with the bundle.
    platform::ChangeSession change;
    change.hold();
    runHelper(turn, core::helperScriptPath(), core::fileiconPath(), app.path, "--remove");
    bool removedCache = false;
    try {
        removedCache = removeCachedIcons(app.path, core::cacheDirectory(), &read);
    } catch (const std::exception& error) {
        throw core::CLIError::iconSetFailed(
            "The default icon is back on " + app.name + ", but its cached icons could not be cleared: " +
            platform::causeOf(error) + ". Run remove-icon again to clear them.");
    }
    change.settle("Interrupted: the default icon is back on " + app.name +
                  (removedCache ? " and its cached icons are cleared." : "."));
    return removedCache;
}

} // namespace

RemoveIconResult::RemoveIconResult(apps::InstalledApp application, bool fromBundle, bool cache,
                                   bool darkVariant, std::string said)
    : app(std::move(application)), removedFromBundle(fromBundle), removedCache(cache),
      removedDarkVariant(darkVariant), message(std::move(said)) {}

void RemoveIconResult::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.key("app");
    app.write(out);
    out.member("message", message);
    out.member("removedCache", removedCache);
    out.member("removedDarkVariant", removedDarkVariant);
    out.member("removedFromBundle", removedFromBundle);
    out.member("success", success);
    out.endObject();
}

std::string RemoveIconResult::text() const {
    return "✓ " + message + "\n" + (removedCache ? "  Cleared Mivora cache\n" : "");
}

core::CommandConfiguration RemoveIconCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "remove-icon";
    config.abstract = "Remove custom icon from an app or folder and clear Mivora cache";
    return config;
}

void RemoveIconCommand::declare(core::Arguments& arguments) {
    arguments.positional("target", target, "App name, .app path, or folder path", {.completesFiles = true});
    arguments.flag("no-refresh", noRefresh,
                   "Skip the post-remove refresh (run `mivora refresh-dock` once after batching)");
    arguments.flag("json", json, "Output JSON for agents");
}

std::unique_ptr<core::Reply> RemoveIconCommand::run() {
    return changing.run([&](platform::ChangeSession&) -> std::unique_ptr<core::Reply> { return remove(); });
}

std::unique_ptr<RemoveIconResult> RemoveIconCommand::remove() {
    apps::InstalledApp app = targetApplication(target);
    requireHelperFiles(core::helperScriptPath(), core::fileiconPath());
    // Takes its turn with the other runs that change this application, and
    // decides from what the stores hold once it has it.
    platform::FileLock turn = takeApplicationTurn(app.path);
    bool removedCache = findSystemProxyRecord(app) || isProtectedSystemApp(app.path)
                            ? restoreSystemAppProxy(app, core::cacheDirectory())
                            : removeBundleIcon(app, turn);
    return std::make_unique<RemoveIconResult>(app, true, removedCache, removedCache,
                                              "Default icon restored for " + app.name);
}

void RemoveIconCommand::afterReply() {
    changing.finish([&] {
        if (!noRefresh) refreshIconPresentation();
    });
}

} // namespace mivora::icons
