/*
 * End-to-end tests of the icon cache, driven through the external icons driver inside a sandboxed
 * home folder. The IconCache fixture knows where the cache lives on disk: a JSON file in
 * Application Support, its image files in Caches, and a legacy copy stored as plist data in the
 * preference file. It wraps the driver's load-cache and cache-icon commands and adds helpers for
 * building entries, writing source icons and listing cached images. The tests cover which source
 * wins on read, the exact on-disk entry format, how light and dark slots share and release image
 * files, the removal commands, confinement of deletions to the cache folder, conversion through
 * sips, and saves that survive the process being killed.
 */
#include "core/json_tree.h"
#include "core/reference_date.h"
#include "platform/filesystem.h"
#include "platform/property_list.h"
#include "support/icons_driver.h"
#include "support/sandbox.h"

#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace mivora::testing {
namespace {

using core::Json;

// Each test gets its own Sandbox, so paths such as cacheFile() point into a home folder that
// starts empty.
class IconCache : public ::testing::Test {
protected:
    std::string cacheFile() const {
        return sandbox.homePath("Library/Application Support/com.quartelmisko.Mivora/icon-cache.json");
    }
    // Folder that cached image files are written to and deleted from; image() only joins a name
    // onto it, so a name like "../victim.png" resolves outside it.
    std::string cacheDir() const { return sandbox.homePath("Library/Caches/com.quartelmisko.Mivora/cache"); }
    std::string image(const std::string& name) const { return cacheDir() + "/" + name; }

    // Builds an entry with the same members in the same order the cache writes them. appName is
    // the last path component without its extension, e.g. "/Applications/File.app" gives "File".
    // The timestamp is fixed so expected values compare exactly, and darkIconFileName is present
    // only when dark is given.
    static Json entry(const std::string& path, const std::string& light,
                      std::optional<std::string> dark = {}) {
        Json json = {{"appPath", path}, {"iconFileName", light}};
        if (dark) json["darkIconFileName"] = *dark;
        json["appName"] = platform::deletingPathExtension(platform::lastPathComponent(path));
        json["timestamp"] = 700000000.5;
        return json;
    }

    // The desktop application's copy of the cache, in its preference file.
    void writePreferenceCache(const Json& cache) const {
        // The cache JSON is stored as a plist data value, not a string;
        // PreferenceValueMustBeDataInAReadablePlist shows that a string value is ignored.
        auto preferences = platform::Plist::dictionary();
        preferences.set("com.mivora.cachedIcons", platform::Plist::data(cache.dump()));
        sandbox.writePlist(sandbox.homePath("Library/Preferences/com.quartelmisko.Mivora.plist"), preferences,
                           true);
    }

    // A nonzero driver status is recorded as a test failure, but stdout is still parsed, so a
    // failed run usually also throws from parse.
    Json load() const {
        auto result = runIconsDriver(sandbox, {"load-cache"});
        EXPECT_EQ(result.status, 0) << result.err;
        return Json::parse(result.out);
    }

    // cacheIcon for an app in /Applications; returns {"file", "entry"}.
    Json cache(const std::string& icon, const std::string& slot, const std::string& appPath) const {
        // The app name is derived the same way entry() derives appName, so entries written by the
        // driver match entries built by the fixture.
        std::string name = platform::deletingPathExtension(platform::lastPathComponent(appPath));
        auto result = runIconsDriver(sandbox, {"cache-icon", icon, slot, name, appPath});
        EXPECT_EQ(result.status, 0) << result.err;
        // A null Json on failure makes a caller's at() lookup throw and fail the test, instead of
        // parsing error output as a reply.
        return result.status == 0 ? Json::parse(result.out) : Json();
    }

    // Each call rewrites the same temporary file unless a new name is given, so repeated cache()
    // calls use identical bytes and still produce distinct cache names.
    std::string icon(const std::string& name = "icon.png", const std::string& bytes = "png bytes") const {
        std::string path = sandbox.tmp() + "/" + name;
        sandbox.writeFile(path, bytes);
        return path;
    }

    // Returns 0 when stat fails. Tests compare inodes before and after a command and treat an
    // unchanged inode as evidence that the file was not replaced.
    static ino_t inode(const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    std::vector<std::string> images() const {
        // A missing cache folder counts as empty. Sorting makes the result comparable to sorted
        // expected lists.
        auto names = platform::listDirectory(cacheDir()).value_or(std::vector<std::string>{});
        std::sort(names.begin(), names.end());
        return names;
    }

    Sandbox sandbox;
    std::string app = "/Applications/Maps.app";
};

// The cache is read from the JSON file when it decodes as a cache, otherwise from the preference
// value, and the two are never combined. Each case lists the file contents, whether a preference
// value exists, and the expected load result.
TEST_F(IconCache, ReadRuleNeverMergesTheTwoSources) {
    Json fileEntry = {{"/Applications/File.app", entry("/Applications/File.app", "F.png")}};
    Json preferenceEntry = {{"/Applications/Pref.app", entry("/Applications/Pref.app", "P.png", "D.png")}};
    // This entry lacks appName, so the whole file fails to decode and the preference value is used
    // instead.
    Json missingName = {
        {"/Applications/File.app", {{"appPath", "x"}, {"iconFileName", "F.png"}, {"timestamp", 1}}}};
    struct Case {
        const char* what;
        std::optional<std::string> file;
        bool preference;
        Json expected;
    } cases[] = {
        {"no file: the preference value", std::nullopt, true, preferenceEntry},
        {"nothing at all", std::nullopt, false, Json::object()},
        {"a decodable file hides the preference value", fileEntry.dump(), true, fileEntry},
        {"bad JSON counts as missing", "{\"/A.app\": {", true, preferenceEntry},
        {"bad JSON, no preference value", "not json", false, Json::object()},
        {"an entry without appName does not decode", missingName.dump(), true, preferenceEntry},
        {"a JSON array is not a cache", "[]", true, preferenceEntry},
        {"an empty object is a cache", "{}", true, Json::object()},
    };
    for (const auto& c : cases) {
        // A fresh sandbox per case keeps files from earlier cases from affecting later ones.
        Sandbox fresh;
        if (c.file)
            fresh.writeFile(
                fresh.homePath("Library/Application Support/com.quartelmisko.Mivora/icon-cache.json"),
                *c.file);
        if (c.preference) {
            auto preferences = platform::Plist::dictionary();
            preferences.set("com.mivora.cachedIcons", platform::Plist::data(preferenceEntry.dump()));
            fresh.writePlist(fresh.homePath("Library/Preferences/com.quartelmisko.Mivora.plist"),
                             preferences);
        }
        // Only stdout is compared; an empty object means neither source supplied a cache.
        auto result = runIconsDriver(fresh, {"load-cache"});
        EXPECT_EQ(Json::parse(result.out), c.expected) << c.what;
    }
}

// A string value in place of data is ignored, and so is a file that is not a readable plist.
// Either way the load is empty.
TEST_F(IconCache, PreferenceValueMustBeDataInAReadablePlist) {
    Json cacheJson = {{"/Applications/Pref.app", entry("/Applications/Pref.app", "P.png")}};
    auto asText = platform::Plist::dictionary();
    asText.set("com.mivora.cachedIcons", platform::Plist::string(cacheJson.dump()));
    sandbox.writePlist(sandbox.homePath("Library/Preferences/com.quartelmisko.Mivora.plist"), asText);
    EXPECT_EQ(load(), Json::object());
    sandbox.writeFile(sandbox.homePath("Library/Preferences/com.quartelmisko.Mivora.plist"),
                      "bplist00garbage");
    EXPECT_EQ(load(), Json::object());
}

// The JSON file is broken, so the preference value is what the driver reads. Saving the new entry
// writes both the old preference entry and the new one, giving 2 entries.
TEST_F(IconCache, FirstWriteTakesOverThePreferenceValue) {
    Json old = {{"/Applications/Old.app", entry("/Applications/Old.app", "OLD.png")}};
    writePreferenceCache(old);
    sandbox.writeFile(cacheFile(), "{broken");
    auto cached = cache(icon(), "light", app);
    auto stored = Json::parse(*sandbox.readFile(cacheFile()));
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.at("/Applications/Old.app"), old.at("/Applications/Old.app"));
    EXPECT_EQ(stored.at(app), cached.at("entry"));
}

TEST_F(IconCache, EntryFormat) {
    std::string versioned =
        sandbox.addApp({.name = "Versioned", .extraStrings = {{"CFBundleVersion", "1234"}}});
    std::string bare = sandbox.addApp({.name = "Bare"});
    auto first = cache(icon(), "light", versioned);
    auto second = cache(icon(), "light", bare);

    // Cached image names are uppercase version-4 UUIDs with a .png extension.
    const std::regex uuidName("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.png");
    std::string name = first.at("entry").at("iconFileName");
    EXPECT_TRUE(std::regex_match(name, uuidName)) << name;
    EXPECT_EQ(first.at("file"), image(name));
    EXPECT_EQ(sandbox.readFile(image(name)), "png bytes");

    // Compact, in field order, dates as seconds since 2001, absent optionals left out.
    std::string text = *sandbox.readFile(cacheFile());
    // Any space or newline would mean the JSON was pretty-printed rather than written compactly.
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
    auto stored = Json::parse(text);
    const auto& withVersion = stored.at(versioned);
    // Collects keys in stored order. This relies on core::Json keeping members in the order they
    // were parsed.
    std::vector<std::string> keys;
    for (const auto& [key, value] : withVersion.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"appPath", "iconFileName", "appName", "timestamp", "appVersion"}));
    EXPECT_EQ(withVersion.at("appPath"), versioned);
    EXPECT_EQ(withVersion.at("appName"), "Versioned");
    EXPECT_EQ(withVersion.at("appVersion"), "1234");
    // Timestamps are seconds since the 2001 reference date; a 60-second tolerance allows for the
    // time the driver takes to run.
    EXPECT_NEAR(withVersion.at("timestamp").get<double>(), core::secondsSinceReferenceDate(), 60);
    EXPECT_FALSE(stored.at(bare).contains("appVersion"));
    EXPECT_FALSE(stored.at(bare).contains("darkIconFileName"));
    EXPECT_EQ(stored.at(bare), second.at("entry"));
}

// Walks one app through four cache-icon calls. A slot's old image is deleted only when no other
// slot still names it.
TEST_F(IconCache, SlotRulesAndImageLifetimes) {
    // A first dark icon fills both slots.
    auto step1 = cache(icon(), "dark", app).at("entry");
    std::string n1 = step1.at("iconFileName");
    EXPECT_EQ(step1.at("darkIconFileName"), n1);

    // A new light icon keeps the file the dark slot still names.
    auto step2 = cache(icon(), "light", app).at("entry");
    std::string n2 = step2.at("iconFileName");
    EXPECT_EQ(step2.at("darkIconFileName"), n1);
    // Both images remain because n1 is still named by the dark slot; min and max match the sorted
    // listing.
    EXPECT_EQ(images(), (std::vector<std::string>{std::min(n1, n2), std::max(n1, n2)}));

    // Replacing an unshared slot deletes its old image.
    auto step3 = cache(icon(), "light", app).at("entry");
    std::string n3 = step3.at("iconFileName");
    EXPECT_EQ(step3.at("darkIconFileName"), n1);
    auto step4 = cache(icon(), "dark", app).at("entry");
    std::string n4 = step4.at("darkIconFileName");
    EXPECT_EQ(step4.at("iconFileName"), n3);
    EXPECT_EQ(images(), (std::vector<std::string>{std::min(n3, n4), std::max(n3, n4)}));
    EXPECT_EQ(load().at(app), step4);
}

TEST_F(IconCache, RemoveDarkIcon) {
    sandbox.writeFile(image("L.png"), "l");
    sandbox.writeFile(image("D.png"), "d");
    sandbox.writeFile(image("S.png"), "s");
    Json stored = {{"/Applications/Light.app", entry("/Applications/Light.app", "L.png")},
                   {"/Applications/Shared.app", entry("/Applications/Shared.app", "S.png", "S.png")},
                   {"/Applications/Both.app", entry("/Applications/Both.app", "L.png", "D.png")}};
    // Light.app and Both.app both name L.png as their light image, so deleting it would break
    // another entry.
    sandbox.writeFile(cacheFile(), stored.dump());

    // Nothing to remove: false, and the file is not rewritten.
    for (const char* path : {"/Applications/None.app", "/Applications/Light.app"}) {
        ino_t before = inode(cacheFile());
        auto result = runIconsDriver(sandbox, {"remove-dark-icon", path});
        EXPECT_EQ(Json::parse(result.out), Json({{"removed", false}})) << path;
        EXPECT_EQ(inode(cacheFile()), before) << path;
    }

    // Both slots on one file: the slot goes, the image stays.
    auto shared = Json::parse(runIconsDriver(sandbox, {"remove-dark-icon", "/Applications/Shared.app"}).out);
    // A successful removal reports the full path of the light image that now applies.
    EXPECT_EQ(shared, Json({{"removed", true}, {"lightIconFile", image("S.png")}}));
    EXPECT_TRUE(platform::fileExists(image("S.png")));

    auto both = Json::parse(runIconsDriver(sandbox, {"remove-dark-icon", "/Applications/Both.app"}).out);
    EXPECT_EQ(both, Json({{"removed", true}, {"lightIconFile", image("L.png")}}));
    // D.png was named only by Both.app's dark slot, so it is deleted; L.png is still its light
    // image.
    EXPECT_FALSE(platform::fileExists(image("D.png")));
    EXPECT_TRUE(platform::fileExists(image("L.png")));

    // Every other field, the timestamp included, is unchanged.
    auto after = load();
    // The expected cache is the seeded one minus the two dark slots; timestamps and all other
    // fields must survive the rewrite unchanged.
    Json expected = stored;
    expected["/Applications/Shared.app"].erase("darkIconFileName");
    expected["/Applications/Both.app"].erase("darkIconFileName");
    EXPECT_EQ(nlohmann::json(after), nlohmann::json(expected)) << "compared without regard to member order";
}

TEST_F(IconCache, RemoveCachedIcons) {
    sandbox.writeFile(image("L.png"), "l");
    sandbox.writeFile(image("D.png"), "d");
    sandbox.writeFile(image("K.png"), "k");
    Json stored = {{"/Applications/Both.app", entry("/Applications/Both.app", "L.png", "D.png")},
                   {"/Applications/Keep.app", entry("/Applications/Keep.app", "K.png", "K.png")}};
    sandbox.writeFile(cacheFile(), stored.dump());

    ino_t before = inode(cacheFile());
    // The driver prints a bare JSON boolean. An unknown app gives false and leaves the cache
    // file's inode unchanged.
    EXPECT_EQ(runIconsDriver(sandbox, {"remove-cached-icons", "/Applications/None.app"}).out, "false\n");
    EXPECT_EQ(inode(cacheFile()), before) << "nothing removed, nothing written";

    // Removing Both.app deletes both of its images and its entry, while Keep.app's K.png stays.
    EXPECT_EQ(runIconsDriver(sandbox, {"remove-cached-icons", "/Applications/Both.app"}).out, "true\n");
    EXPECT_EQ(images(), std::vector<std::string>{"K.png"});
    EXPECT_EQ(load(), Json({{"/Applications/Keep.app", stored.at("/Applications/Keep.app")}}));

    // K.png is named by both of Keep.app's slots, yet it is deleted once and the folder ends
    // empty.
    EXPECT_EQ(runIconsDriver(sandbox, {"remove-cached-icons", "/Applications/Keep.app"}).out, "true\n");
    EXPECT_TRUE(images().empty());
    EXPECT_EQ(load(), Json::object());
}

// Both slots name "../victim.png", which resolves outside the cache folder. Replacing both slots
// and then removing the entry must leave that file untouched.
TEST_F(IconCache, NamesReachingOutsideTheCacheFolderAreNeverDeleted) {
    std::string victim = sandbox.homePath("Library/Caches/com.quartelmisko.Mivora/victim.png");
    sandbox.writeFile(victim, "keep me");
    sandbox.writeFile(cacheFile(), Json({{app, entry(app, "../victim.png", "../victim.png")}}).dump());
    cache(icon(), "light", app);
    cache(icon(), "dark", app);
    EXPECT_EQ(runIconsDriver(sandbox, {"remove-cached-icons", app}).out, "true\n");
    EXPECT_EQ(sandbox.readFile(victim), "keep me");
}

TEST_F(IconCache, PNGIsCopiedAndAnythingElseGoesThroughSips) {
    // The fake sips records its arguments and writes the --out file.
    sandbox.writeScript(sandbox.bin() + "/sips",
                        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + sandbox.tmp() +
                            "/sips.log\"; done\n"
                            "printf '%s\\n' -- >> \"" +
                            sandbox.tmp() +
                            "/sips.log\"\n"
                            "[ -e \"" +
                            sandbox.bin() +
                            "/sips.fail\" ] && { echo 'sips: cannot read' >&2; exit 3; }\n"
                            "printf converted > \"$6\"\n");
    // The .png extension is matched case-insensitively, so these files are copied byte for byte
    // without running sips.
    for (const char* name : {"upper.PNG", "mixed.Png"}) {
        auto cached = cache(icon(name, "exact bytes"), "light", app);
        EXPECT_EQ(sandbox.readFile(cached.at("file")), "exact bytes") << name;
    }
    EXPECT_TRUE(sandbox.loggedCalls("sips.log").empty());

    // The apostrophe in the file name checks that the path reaches sips as a single, intact
    // argument.
    std::string jpeg = icon("it's a photo.jpg", "jpeg");
    auto cached = cache(jpeg, "dark", app);
    std::string destination = cached.at("file");
    // sips writes a temporary file beside the image, which then becomes the image.
    auto sips = sandbox.loggedCalls("sips.log");
    // Exactly one conversion, with six arguments: -s format png, the source, --out and a temporary
    // output path.
    ASSERT_EQ(sips.size(), 1u);
    ASSERT_EQ(sips[0].size(), 6u);
    EXPECT_EQ(std::vector<std::string>(sips[0].begin(), sips[0].begin() + 5),
              (std::vector<std::string>{"-s", "format", "png", jpeg, "--out"}));
    EXPECT_TRUE(isTemporaryFileOf(sips[0][5], destination)) << sips[0][5];
    // The temporary output no longer exists because it has become the destination image.
    EXPECT_FALSE(platform::fileExists(sips[0][5]));
    EXPECT_EQ(sandbox.readFile(destination), "converted");

    // A failed conversion is reported and the cache is not touched.
    std::string before = *sandbox.readFile(cacheFile());
    sandbox.writeFile(sandbox.bin() + "/sips.fail", "");
    // A .icns source goes through sips, which now fails. The driver exits with 1, formats the
    // error as "Error: Exit code 3: " followed by sips's stderr, and leaves the cache file byte
    // for byte as it was.
    auto result = runIconsDriver(sandbox, {"cache-icon", icon("icon.icns"), "light", "Maps", app});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: Exit code 3: sips: cannot read\n");
    EXPECT_EQ(sandbox.readFile(cacheFile()), before);
}

TEST_F(IconCache, MissingIconIsACopyError) {
    // A source that does not exist fails the copy. The error names the file, and no cache file is
    // created.
    auto result =
        runIconsDriver(sandbox, {"cache-icon", sandbox.tmp() + "/missing.png", "light", "Maps", app});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("missing.png"), std::string::npos) << result.err;
    EXPECT_FALSE(platform::fileExists(cacheFile()));
}

// Killing the process at any moment of a save leaves the old or the new cache
// on disk, never a torn one.
TEST_F(IconCache, SaveSurvivesBeingKilled) {
    // Each of the 80 rounds starts a saver that rewrites a 1000-entry cache in a loop and ends it
    // when the block closes. The delay runs from 8000 µs in round 0 up to 8000 + 613 × 24 = 22712
    // µs in round 24, then repeats, so the process is stopped at many different points of a save.
    const size_t entries = 1000;
    for (int round = 0; round < 80; ++round) {
        {
            BackgroundProcess saver(sandbox,
                                    {MIVORA_ICONS_DRIVER, "save-cache-forever", std::to_string(entries)});
            ASSERT_TRUE(waitForFile(cacheFile(), 10));
            std::this_thread::sleep_for(std::chrono::microseconds(8000 + 613 * (round % 25)));
        }
        auto text = sandbox.readFile(cacheFile());
        ASSERT_TRUE(text.has_value());
        // Parsing without exceptions marks torn or partial text as discarded, which the next
        // assertion reports with the file's size.
        auto decoded = Json::parse(*text, nullptr, false);
        ASSERT_FALSE(decoded.is_discarded())
            << "round " << round << ": torn file of " << text->size() << " bytes";
        ASSERT_EQ(decoded.size(), entries);
        // Every entry in one save shares a timestamp, so mixed timestamps would show a file
        // assembled from two different saves.
        double timestamp = decoded.begin()->at("timestamp");
        for (const auto& [path, value] : decoded.items())
            ASSERT_EQ(value.at("timestamp"), timestamp) << path;
    }
}

} // namespace
} // namespace mivora::testing
