/*
 * Implements the set-icon command. declare binds two positionals, an optional appearance slot and
 * three flags to members. run hands apply to the ChangeThroughReply member; apply resolves the
 * image, then the application and the slot, and passes them to applyIcon with the cache, helper
 * and fileicon paths. apply stores whether the icon reached the bundle, and afterReply reads that
 * flag through the same member's finish, so it must run after run: before that, appliedToBundle is
 * still false and no refresh happens.
 */
#include "icons/commands/set_icon_command.h"

#include "apps/app_lookup.h"
#include "catalog/catalog_api.h"
#include "catalog/catalog_constants.h"
#include "core/errors.h"
#include "core/locations.h"
#include "core/paths.h"
#include "core/text.h"
#include "icons/icon_applier.h"
#include "platform/filesystem.h"
#include "platform/interruption.h"

namespace mivora::icons {

core::CommandConfiguration SetIconCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "set-icon";
    config.abstract = "Set a custom icon on an app";
    config.discussion =
        std::string("Applies a local image (or downloads an icon URL, e.g. a link copied from\n"
                    "the Mivora website) and caches it for Mivora's light/dark auto-switching.\n"
                    "\n"
                    "Examples:\n"
                    "  mivora set-icon Notion ~/notion-light.png --appearance light\n"
                    "  mivora set-icon Notion ~/notion-dark.png --appearance dark --quit\n"
                    "  mivora set-icon /Applications/Notion.app ./icon.png --json\n"
                    "  mivora set-icon Cursor https://") +
        catalog::kCatalogSiteHost + "/icons/c9bBrhoXuB.png";
    return config;
}

void SetIconCommand::declare(core::Arguments& arguments) {
    arguments.positional("app-path", appPath, "App name, .app path, or folder path",
                         {.completesFiles = true});
    arguments.positional("icon-path", iconPath,
                         std::string("Path or URL of the icon image (PNG, ICNS, JPEG, or a ") +
                             catalog::kCatalogSiteHost + " link)",
                         {.completesFiles = true});
    arguments.option("appearance", appearance,
                     "Appearance slot: light or dark (default: current system appearance)");
    arguments.flag("quit", quit, "Quit the app before applying");
    arguments.flag("no-refresh", noRefresh,
                   "Skip the post-apply refresh (run `mivora refresh-dock` once after batching)");
    arguments.flag("json", json, "Output JSON for agents");
}

std::unique_ptr<core::Reply> SetIconCommand::run() {
    // The session handed to the callback is not used here, because applyIcon opens its own
    // platform::ChangeSession around the helper and cache steps.
    return changing.run([&](platform::ChangeSession&) -> std::unique_ptr<core::Reply> { return apply(); });
}

std::unique_ptr<ApplyIconResult> SetIconCommand::apply() {
    // The image is resolved before the application is looked up, so a bad icon path or a failed
    // download is reported even when the app argument is wrong too.
    std::string icon = iconFile();
    apps::InstalledApp app = apps::resolveAppArgument(appPath);
    // With no --appearance, the slot is the appearance showing now, and applyIcon compares it
    // again with currentAppearance. The icon therefore goes onto the bundle unless the system
    // switches in between.
    IconAppearance slot = appearance.value_or(currentAppearance());
    auto result = std::make_unique<ApplyIconResult>(applyIcon(
        app, icon, slot, core::cacheDirectory(), core::helperScriptPath(), core::fileiconPath(), quit));
    // Kept for afterReply. It is false when the slot was only cached for later.
    appliedToBundle = result->appliedToBundle;
    return result;
}

std::string SetIconCommand::iconFile() const {
    std::string icon =
        core::startsWith(iconPath, "https://") || core::startsWith(iconPath, "http://")
            ? catalog::CatalogAPI::download(catalog::CatalogAPI::resolveAssetURL(iconPath), "png")
            : core::resolveAppPath(iconPath);
    // The check covers both branches, so a download that left no file is reported as not found in
    // the same way.
    if (!platform::itemExists(icon)) throw core::CLIError::fileNotFound("Icon file not found: " + icon);
    return icon;
}

void SetIconCommand::afterReply() {
    changing.finish([&] {
        // The refresh is skipped when the icon was only cached or when --no-refresh asks the
        // caller to batch it.
        if (appliedToBundle && !noRefresh) refreshIconPresentation();
    });
}

} // namespace mivora::icons
