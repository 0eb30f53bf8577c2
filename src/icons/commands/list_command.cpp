/*
 * Answers `mivora list` by filling a ListResponse from the alias store and the icon cache, then
 * rendering it as JSON or text. run copies the flags into the response, and the response's
 * showsAliases and showsIcons decide which sections are loaded and later printed. Missing-file
 * marks are computed only for the text form. The JSON writer emits the same data in sorted key
 * order.
 */
#include "icons/commands/list_command.h"

#include "apps/app_preferences.h"
#include "core/containment.h"
#include "core/locations.h"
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

// Copies each cache entry out of the path-keyed map and orders the copies with sortByAppName, so
// the listing order does not depend on the cache's keys.
std::vector<ListedIcon> listedIcons(bool markMissing) {
    std::vector<IconCacheEntry> entries;
    for (const auto& [path, entry] : loadIconCache())
        entries.push_back(entry);
    sortByAppName(entries);
    std::vector<ListedIcon> listed;
    listed.reserve(entries.size());
    for (auto& entry : entries)
        listed.push_back({std::move(entry)});
    // The JSON form never writes the marks, so both stay false and no file checks are made.
    if (!markMissing) return listed;
    // The cache folder is checked once for all entries, not once per entry.
    const core::ContainedChildren images(core::cacheDirectory());
    for (auto& icon : listed) {
        icon.appMissing = !platform::fileExists(icon.entry.appPath);
        auto image = images.child(icon.entry.iconFileName);
        // An icon file name that the cache folder refuses as a child counts as missing, the same
        // as an absent file.
        icon.iconFileMissing = !image || !platform::fileExists(*image);
    }
    return listed;
}

// Gives one line per alias in the form "Arc → A", in the order the caller passes.
std::string aliasesText(const std::vector<AliasEntry>& aliases) {
    if (aliases.empty()) return "No aliases configured.\n";
    std::string text = "Aliases (" + std::to_string(aliases.size()) + "):\n";
    for (const auto& alias : aliases)
        text += "  " + alias.appName + " → " + alias.aliasName + "\n";
    return text;
}

std::string cachedIconsText(const std::vector<ListedIcon>& icons) {
    if (icons.empty()) return "No cached icons.\n";
    std::string text = "Cached Icons (" + std::to_string(icons.size()) + "):\n";
    for (const auto& icon : icons) {
        text += "  " + icon.entry.appName;
        if (icon.appMissing) text += " [app missing]";
        if (icon.iconFileMissing) text += " [icon file missing]";
        text += "\n    Path:   " + icon.entry.appPath;
        // The entry's timestamp is shown through the platform short date-time formatter, not as
        // its raw value.
        text += "\n    Cached: " + platform::formatShortDateTime(icon.entry.timestamp) + "\n";
    }
    return text;
}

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

// Keys are written alphabetically, so aliasName comes before appName.
void AliasEntry::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.member("aliasName", aliasName);
    out.member("appName", appName);
    out.endObject();
}

void ListResponse::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.key("aliases");
    out.beginArray();
    for (const auto& alias : aliases)
        alias.write(out);
    out.endArray();
    out.key("cachedIcons");
    out.beginArray();
    for (const auto& icon : cachedIcons)
        writeCachedIcon(out, icon.entry);
    out.endArray();
    out.endObject();
}

// With --aliases and --icons both given, both sections print with no blank line between them; with
// neither flag, they are parted by one.
std::string ListResponse::text() const {
    std::string text;
    if (showsAliases()) text += aliasesText(aliases);
    // The blank line parts the two sections only when neither flag chose them.
    if (!aliasesAsked && !iconsAsked) text += "\n";
    if (showsIcons()) text += cachedIconsText(cachedIcons);
    return text;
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
    auto response = std::make_unique<ListResponse>();
    response->aliasesAsked = aliases;
    response->iconsAsked = icons;
    // With only --icons, showsAliases() is false and aliases stays empty, so the JSON still
    // carries an "aliases" key holding an empty array.
    if (response->showsAliases()) response->aliases = sortedAliases();
    // --json turns off the missing-file checks, because only the text form reports them.
    if (response->showsIcons()) response->cachedIcons = listedIcons(/*markMissing=*/!json);
    return response;
}

} // namespace mivora::icons
