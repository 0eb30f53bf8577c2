// Test-only: runs one piece of the icon engine with this process's environment
// (HOME, MIVORA_SYSTEM_ROOT, ...) and prints its result, so that end-to-end
// tests can drive the library inside a sandbox before any command uses it.
#include "core/json.h"
#include "core/locations.h"
#include "icons/appearance.h"
#include "icons/dock_icon_composition.h"
#include "icons/icon_cache.h"
#include "icons/icon_extraction.h"
#include "icons/system_app_proxies.h"
#include "shared/system_events_appearance.h"

#include <iostream>
#include <string>
#include <vector>

using namespace mivora;

namespace {

// Writes the value as one compact JSON line so a test can read each reply as a single line of
// output.
void print(const core::Json& json) {
    std::cout << core::writeJSON(json, core::JSONStyle::compact) << "\n";
}

// An application's fields in their order, as the tests compare it.
void print(const apps::InstalledApp& app) {
    core::CompactJSONWriter out;
    out.beginObject();
    out.member("name", app.name);
    out.member("path", app.path);
    out.member("bundleId", app.bundleId);
    out.member("dockIconControlledByApp", app.dockIconControlledByApp);
    out.endObject();
    std::cout << out.text() << "\n";
}

// extract-icon's reply.
void print(const icons::ExtractedIcon& icon) {
    core::PrettyJSONWriter out;
    icon.write(out);
    std::cout << out.text() << "\n";
}

// Turns the raw appearance text into an IconAppearance; unknown text throws invalid_argument,
// which main reports as "Error: bad appearance <text>" with exit status 1.
icons::IconAppearance slot(const std::string& text) {
    auto value = icons::iconAppearanceFromRawValue(text);
    if (!value) throw std::invalid_argument("bad appearance " + text);
    return *value;
}

// Reads an application from args[at] (name) and args[at + 1] (path), with an optional bundle id at
// args[at + 2]; the last two fields start as nullopt. For "prepare commit Notes
// /Applications/Notes.app com.apple.Notes", at is 2 and the bundle id is com.apple.Notes. A
// missing name or path makes args.at throw out_of_range, so the run ends with status 1.
apps::InstalledApp app(const std::vector<std::string>& args, size_t at) {
    apps::InstalledApp result{args.at(at), args.at(at + 1), std::nullopt, std::nullopt};
    if (args.size() > at + 2) result.bundleId = args[at + 2];
    return result;
}

// Saves a cache of `count` entries again and again, each time with every
// timestamp set to the round's number, until killed.
[[noreturn]] void saveCacheForever(size_t count) {
    // Entries are keyed by the bundle path, so count distinct paths give exactly count entries,
    // each starting with timestamp 0.
    icons::IconCache cache;
    for (size_t i = 0; i < count; ++i) {
        std::string path = "/Applications/App " + std::to_string(i) + ".app";
        cache[path] = {path,
                       "LIGHT-" + std::to_string(i) + ".png",
                       "DARK-" + std::to_string(i) + ".png",
                       "App " + std::to_string(i),
                       0,
                       "1.0." + std::to_string(i)};
    }
    // Each save writes every entry with the same round number, so a file left by one whole save
    // carries a single timestamp value; the next round always differs from the last.
    for (double round = 1;; ++round) {
        for (auto& [path, entry] : cache)
            entry.timestamp = round;
        icons::saveIconCache(cache);
    }
}

// Picks the command from args[0] and returns the exit status: 0 on success, 2 for an unknown
// command. A missing argument or a failing call throws, and main turns that into status 1.
int run(const std::vector<std::string>& args) {
    const std::string& command = args.at(0);
    if (command == "load-cache") {
        std::cout << icons::encodeIconCache(icons::loadIconCache()) << "\n";
    } else if (command == "save-cache-forever") {
        // std::stoul throws on a count that is not a number; otherwise this call never returns.
        saveCacheForever(std::stoul(args.at(1)));
    } else if (command == "cache-icon") { // <icon> <slot> <name> <path>
        // The icon is args[1], the slot args[2] and the application starts at args[3]. The reply
        // is {"file": ..., "entry": {...}} on one line.
        auto cached = icons::cacheIcon(args.at(1), app(args, 3), slot(args.at(2)), core::cacheDirectory());
        core::CompactJSONWriter out;
        out.beginObject();
        out.member("file", cached.file);
        out.key("entry");
        cached.entry.write(out);
        out.endObject();
        std::cout << out.text() << "\n";
    } else if (command == "remove-dark-icon") { // <path>
        auto removed = icons::removeCachedDarkIcon(args.at(1), core::cacheDirectory());
        core::Json json = {{"removed", removed.removed}};
        // lightIconFile is added only when the removal reports one, so the reply may hold
        // "removed" alone.
        core::setOptional(json, "lightIconFile", removed.lightIconFile);
        print(json);
    } else if (command == "remove-cached-icons") { // <path>
        print(icons::removeCachedIcons(args.at(1), core::cacheDirectory()));
    } else if (command == "current-appearance") {
        std::cout << icons::rawValue(icons::currentAppearance()) << "\n";
    } else if (command == "set-dark-mode") { // <slot>
        icons::setDarkMode(slot(args.at(1)));
    } else if (command == "restart-dock-and-finder") {
        icons::restartDockAndFinder();
    } else if (command == "refresh") {
        icons::refreshIconPresentation();
    } else if (command == "is-protected") { // <path>
        print(icons::isProtectedSystemApp(args.at(1)));
    } else if (command == "prepare") { // <commit|rollback|none> <name> <path> [bundle id]
        // The application starts at args[2]. args[1] chooses commit or rollback; any other word,
        // such as none, leaves the target as prepared before its cacheApp is printed.
        auto target = icons::prepareSystemAppTarget(app(args, 2));
        if (args.at(1) == "commit") target.commit();
        if (args.at(1) == "rollback") target.rollback();
        print(target.cacheApp);
    } else if (command == "restore-proxy") { // <name> <path>
        print(icons::restoreSystemAppProxy(app(args, 1), core::cacheDirectory()));
    } else if (command == "resolve-proxy") { // <name> <path>
        print(icons::resolveSystemAppProxyTarget(app(args, 1)));
    } else if (command == "is-proxy-path") { // <path>
        print(icons::isSystemAppProxyPath(args.at(1)));
    } else if (command == "extract-icon") { // <name> <path> <output> <size>
        // args[3] is the output path and args[4] the size, which std::stoi rejects by throwing
        // when it is not a number.
        print(icons::extractAppIcon(app(args, 1), args.at(3), std::stoi(args.at(4))));
    } else if (command == "compose-dock-icon") { // <icon> <name> <path>
        std::cout << icons::composeDockIcon(args.at(1), app(args, 2)) << "\n";
    } else if (command == "make-dock-ready-icon") { // <icon> <folder>
        // Prints "none" when no dock-ready icon was made.
        std::cout << icons::makeDockReadyIcon(args.at(1), args.at(2)).value_or("none") << "\n";
    } else if (command == "remove-compose-folder") { // <icon>
        icons::removeComposeTempDirectory(args.at(1));
    } else if (command == "system-events") { // <script>
        // An empty status means the script was not handled; the driver then says so and exits with
        // 2. Otherwise the script's own status becomes the exit status.
        auto status = standins::runSystemEventsAppearanceScript(args.at(1));
        if (!status) std::cout << "not handled\n";
        return status.value_or(2);
    } else {
        std::cerr << "unknown command " << command << "\n";
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Drops the program name, so args[0] is the command.
    std::vector<std::string> args(argv + 1, argv + argc);
    // With no command at all, it exits with 2 and prints nothing.
    if (args.empty()) return 2;
    try {
        return run(args);
    } catch (const std::exception& error) {
        std::cerr << "Error: " << error.what() << "\n";
        return 1;
    }
}
