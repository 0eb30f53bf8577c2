/*
 * Writes the stored state that the commands read into a sandbox: the icon cache as a JSON object
 * keyed by application path, a placeholder file for every image name an entry gives, the desktop
 * application's preference file with data values, and the global preferences carrying the
 * appearance. writeIconCache builds on iconCacheJson, which builds on FixtureCacheEntry::toJson,
 * and writeAliases goes through writeAppDefaults.
 */
#include "support/icon_cache_fixture.h"

#include "core/json_tree.h"
#include "platform/property_list.h"

namespace mivora::testing {

core::Json FixtureCacheEntry::toJson() const {
    core::Json json = {{"appPath", appPath}, {"iconFileName", iconFileName}};
    // The dark image and the version become keys only when set, so entries without them can be
    // written as well.
    if (darkIconFileName) json["darkIconFileName"] = *darkIconFileName;
    json["appName"] = appName;
    json["timestamp"] = timestamp;
    if (appVersion) json["appVersion"] = *appVersion;
    return json;
}

core::Json iconCacheJson(const std::vector<FixtureCacheEntry>& entries) {
    // Starting from an explicit object makes an empty list dump as "{}" rather than null.
    core::Json cache = core::Json::object();
    // Entries sharing an appPath collapse into one key, and the later entry wins.
    for (const auto& entry : entries)
        cache[entry.appPath] = entry.toJson();
    return cache;
}

std::string iconCacheFile(const Sandbox& sandbox) {
    return sandbox.homePath("Library/Application Support/com.quartelmisko.Mivora/icon-cache.json");
}

std::string cachedImagesFolder(const Sandbox& sandbox) {
    return sandbox.homePath("Library/Caches/com.quartelmisko.Mivora/cache");
}

std::string cachedImage(const Sandbox& sandbox, const std::string& name) {
    return cachedImagesFolder(sandbox) + "/" + name;
}

void writeIconCache(const Sandbox& sandbox, const std::vector<FixtureCacheEntry>& entries) {
    sandbox.writeFile(iconCacheFile(sandbox), iconCacheJson(entries).dump());
}

void writeCachedImages(const Sandbox& sandbox, const std::vector<FixtureCacheEntry>& entries) {
    for (const auto& entry : entries) {
        // Images hold the text "png " plus their name rather than real PNG data, so "a.png"
        // contains "png a.png" and each file can be told apart.
        sandbox.writeFile(cachedImage(sandbox, entry.iconFileName), "png " + entry.iconFileName);
        if (entry.darkIconFileName)
            sandbox.writeFile(cachedImage(sandbox, *entry.darkIconFileName),
                              "png " + *entry.darkIconFileName);
    }
}

void writeAppDefaults(const Sandbox& sandbox, const std::map<std::string, std::string>& dataValues) {
    auto defaults = platform::Plist::dictionary();
    // The written dictionary holds this flag and only the given keys, each stored as a data value.
    defaults.set("SUEnableAutomaticChecks", platform::Plist::boolean(true));
    for (const auto& [key, bytes] : dataValues)
        defaults.set(key, platform::Plist::data(bytes));
    sandbox.writePlist(sandbox.homePath("Library/Preferences/com.quartelmisko.Mivora.plist"), defaults, true);
}

void writeAliases(const Sandbox& sandbox, const std::map<std::string, std::string>& aliases) {
    core::Json json = core::Json::object();
    for (const auto& [app, alias] : aliases)
        json[app] = alias;
    // The aliases are stored as JSON text in a data value; {"Safari": "Web"} becomes the bytes
    // {"Safari":"Web"} under AliasName.
    writeAppDefaults(sandbox, {{"AliasName", json.dump()}});
}

void setDarkAppearance(const Sandbox& sandbox, bool dark) {
    auto preferences = platform::Plist::dictionary();
    preferences.set("AppleLocale", platform::Plist::string("en_US"));
    // In light mode the key is left out rather than written with another value; AppleLocale is
    // always present.
    if (dark) preferences.set("AppleInterfaceStyle", platform::Plist::string("Dark"));
    sandbox.writePlist(sandbox.homePath("Library/Preferences/.GlobalPreferences.plist"), preferences);
}

} // namespace mivora::testing
