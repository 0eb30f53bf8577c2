/*
 * Builds the status reply. run probes the two helper files, the password-less sudo rule and the
 * alias and icon-cache counts, and fills a StatusResponse. That reply renders as JSON through
 * write or as text through text. setupReady needs both helper files and the sudo rule; the counts
 * play no part in it. The verbose flag is copied into the reply so text can add the path section,
 * and the app-defaults file is probed only in that case. The JSON carries the paths but none of
 * the found marks.
 */
#include "icons/commands/status_command.h"

#include "apps/app_preferences.h"
#include "core/json_writer.h"
#include "core/locations.h"
#include "core/shell.h"
#include "icons/icon_cache.h"
#include "platform/filesystem.h"

#include <exception>
#include <string>

namespace mivora::icons {

namespace {

// Whether the sudo rule lets this user run the helper without a password. A
// probe that fails in any way (no sudo, a password prompt, a time-out) is a "no".
bool sudoRuleInstalled() {
    try {
        // sudo -n never prompts, so the pipeline prints ok only when the listed rules mention
        // helper.sh. The 15 is runShell's time limit in seconds.
        return core::runShell("sudo -n -l 2>/dev/null | grep -q helper.sh && echo ok || echo no", 15) == "ok";
    } catch (const std::exception&) {
        return false;
    }
}

std::string mark(bool present) {
    return present ? "✓" : "✗";
}

} // namespace

void StatusPaths::write(core::PrettyJSONWriter& out) const {
    // Keys are written in alphabetical order.
    out.beginObject();
    out.member("appDefaults", appDefaults);
    out.member("cacheDir", cacheDir);
    out.member("configDir", configDir);
    out.member("fileicon", fileicon);
    out.member("helperScript", helperScript);
    out.endObject();
}

void StatusResponse::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    // The nested paths object sits between helperFilesInstalled and setupReady so that the keys
    // stay in alphabetical order.
    out.member("aliases", aliases);
    out.member("cachedIcons", cachedIcons);
    out.member("helperFilesInstalled", helperFilesInstalled);
    out.key("paths");
    paths.write(out);
    out.member("setupReady", setupReady);
    out.member("sudoConfigured", sudoConfigured);
    out.endObject();
}

std::string StatusResponse::text() const {
    std::string text = "Mivora CLI Status\n";
    // Repeats the box-drawing character 22 times to make a rule under the heading. Each copy is
    // several bytes of UTF-8 but shows as one column.
    for (int i = 0; i < 22; ++i)
        text += "─";
    text += "\n";
    text += "  Helper files:  " + std::string(helperFilesInstalled ? "✓ Installed" : "✗ Missing") + "\n";
    text += "  Sudo access:   " + std::string(sudoConfigured ? "✓ Configured" : "✗ Not configured") + "\n";
    text += "  Aliases:       " + std::to_string(aliases) + "\n";
    text += "  Cached icons:  " + std::to_string(cachedIcons) + "\n";
    text += "  Setup:         " + std::string(setupReady ? "✓ Ready" : "✗ Run Mivora app to complete setup") +
            "\n";
    // Without --verbose, the paths and their marks are left out.
    if (!verbose) return text;
    text += "\nPaths:\n";
    text += "  Config dir:    " + paths.configDir + "\n";
    text += "  Cache dir:     " + paths.cacheDir + "\n";
    text += "  Helper:        " + paths.helperScript + " " + mark(helperScriptFound) + "\n";
    text += "  Fileicon:      " + paths.fileicon + " " + mark(fileiconFound) + "\n";
    // appDefaultsFound is probed only in verbose mode, which is the only time it is shown.
    text += "  App defaults:  " + paths.appDefaults + " " + mark(appDefaultsFound) + "\n";
    return text;
}

core::CommandConfiguration StatusCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "status";
    config.abstract = "Show setup status and statistics";
    return config;
}

void StatusCommand::declare(core::Arguments& arguments) {
    arguments.flag("verbose", verbose, "Show detailed status", {.shortName = 'v'});
    arguments.flag("json", json, "Output JSON for agents");
}

std::unique_ptr<core::Reply> StatusCommand::run() {
    auto status = std::make_unique<StatusResponse>();
    status->paths = {core::configDirectory(), core::cacheDirectory(), core::helperScriptPath(),
                     core::fileiconPath(), core::appDefaultsPath()};
    status->helperScriptFound = platform::fileExists(status->paths.helperScript);
    status->fileiconFound = platform::fileExists(status->paths.fileicon);
    // Both the script and fileicon must exist for the helper files to count as installed.
    status->helperFilesInstalled = status->helperScriptFound && status->fileiconFound;
    // This can take up to the probe's 15-second limit when sudo hangs.
    status->sudoConfigured = sudoRuleInstalled();
    status->aliases = static_cast<int>(apps::loadAliases().size());
    // loadIconCache falls back to the desktop application's preference copy when icon-cache.json
    // is missing or does not decode, so this count can come from there.
    status->cachedIcons = static_cast<int>(loadIconCache().size());
    // Ready means the helper files and the sudo rule together; aliases and cached icons do not
    // matter.
    status->setupReady = status->helperFilesInstalled && status->sudoConfigured;
    status->verbose = verbose;
    if (verbose) status->appDefaultsFound = platform::fileExists(status->paths.appDefaults);
    return status;
}

} // namespace mivora::icons
