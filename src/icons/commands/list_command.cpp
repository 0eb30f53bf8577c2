#include "icons/commands/list_command.h"

#include "apps/app_preferences.h"
#include "core/containment.h"
#include "core/locations.h"
#include "core/output.h"
#include "platform/filesystem.h"
#include "platform/formatting.h"

namespace mivora::icons {

namespace {

// The alias map is keyed by application name and already holds them in the
// plain, case-sensitive order of strings ("Arc" before "notion").
std::vector<AliasEntry> sortedAliases() {
    std::vector<AliasEntry> entries;
    for (const auto& [appName, aliasName] : apps::loadAliases())
        entries.push_back({appName, aliasName});
    return entries;
}

std::vector<IconCacheEntry> sortedCacheEntries() {
    std::vector<IconCacheEntry> entries;
    for (const auto& [path, entry] : loadIconCache())
        entries.push_back(entry);
    sortByAppName(entries);
    return entries;
}

void printAliases(const std::vector<AliasEntry>& aliases) {
    if (aliases.empty()) {
        core::printLine("No aliases configured.");
        return;
    }
    core::printLine("Aliases (" + std::to_string(aliases.size()) + "):");
    for (const auto& alias : aliases)
        core::printLine("  " + alias.appName + " → " + alias.aliasName);
}

void printCachedIcons(const std::vector<IconCacheEntry>& entries) {
    if (entries.empty()) {
        core::printLine("No cached icons.");
        return;
    }
    core::printLine("Cached Icons (" + std::to_string(entries.size()) + "):");
    // The cache folder is checked once for all entries, not once per entry.
    const core::ContainedChildren images(core::cacheDirectory());
    for (const auto& entry : entries) {
        std::string text = "  " + entry.appName;
        if (!platform::fileExists(entry.appPath)) text += " [app missing]";
        // Only the light slot is looked at; it is the one every entry has.
        auto image = images.child(entry.iconFileName);
        if (!image || !platform::fileExists(*image)) text += " [icon file missing]";
        text += "\n    Path:   " + entry.appPath;
        text += "\n    Cached: " + platform::formatShortDateTime(entry.timestamp) + "\n";
        core::printText(text);
    }
}

} // namespace

void AliasEntry::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.member("aliasName", aliasName);
    out.member("appName", appName);
    out.endObject();
}

namespace {

// The reply's form of an entry: its keys sorted.
void writeCachedIcon(core::PrettyJSONWriter& out, const IconCacheEntry& entry) {
    out.beginObject();
    out.member("appName", entry.appName);
    out.member("appPath", entry.appPath);
    out.member("appVersion", entry.appVersion);
    out.member("darkIconFileName", entry.darkIconFileName);
    out.member("iconFileName", entry.iconFileName);
    out.member("timestamp", entry.timestamp);
    out.endObject();
}

} // namespace

void ListResponse::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.key("aliases");
    out.beginArray();
    for (const auto& alias : aliases)
        alias.write(out);
    out.endArray();
    out.key("cachedIcons");
    out.beginArray();
    for (const auto& entry : cachedIcons)
        writeCachedIcon(out, entry);
    out.endArray();
    out.endObject();
}

core::CommandConfiguration ListCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "list";
    config.abstract = "List aliases and cached icons";
    return config;
}

void ListCommand::declare(core::Arguments& arguments) {
    arguments.flag("aliases", aliases, "Show only aliases");
    arguments.flag("icons", icons, "Show only cached icons");
    arguments.flag("json", json, "Output JSON for agents");
}

std::unique_ptr<core::Reply> ListCommand::run() {
    bool bothByDefault = !aliases && !icons;
    bool showAliases = aliases || bothByDefault;
    bool showIcons = icons || bothByDefault;
    if (json) {
        ListResponse response;
        if (showAliases) response.aliases = sortedAliases();
        if (showIcons) response.cachedIcons = sortedCacheEntries();
        core::printJSON(response);
        return nullptr;
    }
    if (showAliases) printAliases(sortedAliases());
    if (bothByDefault) core::printLine("");
    if (showIcons) printCachedIcons(sortedCacheEntries());
    return nullptr;
}

} // namespace mivora::icons
