// The readers of the desktop application's preferences, of Info.plist and of
// the Dock's tiles: malformed input reads as empty, never as a failure.
#include "apps/app_discovery.h"
#include "apps/app_preferences.h"
#include "apps/installed_app.h"
#include "core/json.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

namespace mivora::apps {
namespace {

using platform::Plist;

// Shared by the preference and Info.plist tests; every entry must be refused by both readers, so
// new entries widen both tests.
const std::vector<std::string> kMalformedPlists = {
    "",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
    "version=\"1.0\">\n<dict>\n\t<key>CFBundleIdentifier</key>\n\t<str",
    "<plist><dict><key>CFBundleIdentifier</key><string>a</string><widget/></dict></plist>",
    std::string("bplist00\x00\x01\x02\x03\xff\xff\xff\xff", 16),
    "{\"CFBundleIdentifier\": \"com.example.json\"}",
    "\x89PNG\r\n\x1a\n not a plist",
};

TEST(PreferenceReaders, MalformedFilesReadAsEmpty) {
    testing::Sandbox sandbox;
    std::string path = sandbox.tmp() + "/prefs.plist";
    // A missing file reads as the same empty dictionary as a damaged one.
    EXPECT_TRUE(readPreferenceFile(path).view().keys().empty()) << "missing file";
    std::vector<std::string> bad = kMalformedPlists;
    // Well-formed plists whose top is not a dictionary count as malformed too, in both XML and
    // binary form.
    bad.push_back(Plist::array().toXML());
    bad.push_back(Plist::string("text at the top").toBinary());
    for (const auto& bytes : bad) {
        sandbox.writeFile(path, bytes);
        auto defaults = readPreferenceFile(path);
        // The result is always a dictionary, so callers may look up keys without testing its kind
        // first.
        EXPECT_TRUE(defaults.view().isDictionary());
        EXPECT_TRUE(defaults.view().keys().empty()) << bytes;
    }
}

TEST(PreferenceReaders, AliasesNeedDataHoldingAnObjectOfTexts) {
    auto defaultsWith = [](Plist value) {
        auto defaults = Plist::dictionary();
        defaults.set("AliasName", std::move(value));
        return defaults;
    };
    struct Case {
        std::string title;
        Plist defaults;
        Aliases expected;
    };
    std::vector<Case> cases;
    // Keys and values outside ASCII pass through unchanged.
    cases.push_back({"object of texts",
                     defaultsWith(Plist::data(R"({"Safari": "Browser", "Café": "Coffee"})")),
                     Aliases{{"Safari", "Browser"}, {"Café", "Coffee"}}});
    cases.push_back({"empty object", defaultsWith(Plist::data("{}")), {}});
    // The value must be data: a string holding the same JSON yields no aliases.
    cases.push_back({"JSON stored as text", defaultsWith(Plist::string(R"({"Safari": "Browser"})")), {}});
    // All or nothing: one value that is not text drops every alias, not just that one.
    cases.push_back({"one value a number spoils all",
                     defaultsWith(Plist::data(R"({"Safari": "Browser", "Notes": 3})")),
                     {}});
    cases.push_back({"array", defaultsWith(Plist::data(R"(["Safari"])")), {}});
    cases.push_back({"not JSON", defaultsWith(Plist::data("Safari=Browser")), {}});
    cases.push_back({"truncated JSON", defaultsWith(Plist::data(R"({"Safari": "Bro)")), {}});
    // Bytes that are not valid UTF-8 inside a JSON string reject the whole object.
    cases.push_back({"invalid UTF-8", defaultsWith(Plist::data("{\"Safari\": \"\xff\"}")), {}});
    cases.push_back({"no key", Plist::dictionary(), {}});
    for (const auto& c : cases)
        EXPECT_EQ(aliasesFromDefaults(c.defaults.view()), c.expected) << c.title;
}

TEST(PreferenceReaders, AliasesFromBinaryPreferenceFile) {
    testing::Sandbox sandbox;
    auto defaults = Plist::dictionary();
    defaults.set("AliasName", Plist::data(R"({"Visual Studio Code": "Code"})"));
    // A second key beside AliasName does not disturb the reading, and the binary format reads like
    // XML.
    defaults.set("com.mivora.cachedIcons", Plist::data("{}"));
    std::string path = sandbox.tmp() + "/prefs.plist";
    sandbox.writePlist(path, defaults, /*binary=*/true);
    EXPECT_EQ(aliasesFromDefaults(readPreferenceFile(path).view()),
              (Aliases{{"Visual Studio Code", "Code"}}));
}

TEST(InfoReaders, MalformedInfoPlistHasNoIdentifier) {
    testing::Sandbox sandbox;
    std::string bundle = sandbox.addApp({.name = "App", .bundleId = "com.example.app"});
    // The well-formed file is read first, so the failures below come from the damaged bytes and
    // not from the bundle.
    EXPECT_EQ(readBundleIdentifier(bundle), "com.example.app");
    for (const auto& bytes : kMalformedPlists) {
        sandbox.writeFile(bundle + "/Contents/Info.plist", bytes);
        EXPECT_EQ(readBundleIdentifier(bundle), std::nullopt) << bytes;
        EXPECT_EQ(readInfoStrings(bundle), std::nullopt) << bytes;
    }
    // An identifier that is not text.
    auto info = Plist::dictionary();
    info.set("CFBundleIdentifier", Plist::integer(42));
    sandbox.writePlist(bundle + "/Contents/Info.plist", info, /*binary=*/true);
    // A number is refused rather than turned into text.
    EXPECT_EQ(readBundleIdentifier(bundle), std::nullopt);
    // A bundle that is a plain file, and one that is missing.
    sandbox.writeFile(sandbox.tmp() + "/File.app", "file");
    EXPECT_EQ(readBundleIdentifier(sandbox.tmp() + "/File.app"), std::nullopt);
    EXPECT_EQ(readBundleIdentifier(sandbox.tmp() + "/Missing.app"), std::nullopt);
}

TEST(DockReader, SkipsTilesOfTheWrongShape) {
    auto tiles = Plist::array();
    auto add = [&](Plist element) { tiles.append(std::move(element)); };
    auto tileWith = [](Plist tileData) {
        auto tile = Plist::dictionary();
        tile.set("tile-data", std::move(tileData));
        return tile;
    };
    auto fileData = [](Plist url) {
        auto data = Plist::dictionary();
        data.set("_CFURLString", std::move(url));
        return data;
    };
    // Each tile before the good one breaks a different level of the expected shape: the tile, its
    // tile-data, file-data, or the URL inside it.
    add(Plist::string("not a dictionary"));
    add(tileWith(Plist::string("tile-data that is text")));
    auto noFileData = Plist::dictionary();
    noFileData.set("file-label", Plist::string("No file data"));
    add(tileWith(std::move(noFileData)));
    auto fileDataText = Plist::dictionary();
    fileDataText.set("file-data", Plist::string("file:///Applications/Text.app"));
    add(tileWith(std::move(fileDataText)));
    auto urlNumber = Plist::dictionary();
    urlNumber.set("file-data", fileData(Plist::integer(7)));
    add(tileWith(std::move(urlNumber)));
    auto good = Plist::dictionary();
    good.set("file-data", fileData(Plist::string("file:///Applications/Good%20App.app/")));
    // The name then comes from the URL: "%20" decodes to a space, and the trailing slash and
    // ".app" are dropped, giving "Good App"; the path is the URL's path without the scheme.
    good.set("file-label", Plist::integer(3)); // not text: the file name is used
    good.set("bundle-identifier", Plist::string("com.example.good"));
    add(tileWith(std::move(good)));

    auto dock = Plist::dictionary();
    dock.set("persistent-apps", std::move(tiles));
    auto apps = dockAppsFromPreferences(dock.view());
    // Malformed tiles are skipped one by one rather than spoiling the whole list.
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0],
              (InstalledApp{"Good App", "/Applications/Good App.app", "com.example.good", std::nullopt}));

    // A dictionary without persistent-apps and a top level that is an array both give no apps.
    EXPECT_TRUE(dockAppsFromPreferences(Plist::dictionary().view()).empty());
    EXPECT_TRUE(dockAppsFromPreferences(Plist::array().view()).empty());
}

// Each reply writes an application straight into its document; the bytes are
// those the tree encoder gives for the same object.
core::Json treeOf(const InstalledApp& app) {
    // Builds the same object as a tree, with the two optional fields going through setOptional, so
    // the streamed bytes have a reference to match.
    core::Json json;
    json["name"] = app.name;
    json["path"] = app.path;
    core::setOptional(json, "bundleId", app.bundleId);
    core::setOptional(json, "dockIconControlledByApp", app.dockIconControlledByApp);
    return json;
}

TEST(InstalledAppJSON, TheStreamedObjectIsTheTreeObject) {
    // The cases cover no optional fields, every field set, escapes and control characters with
    // non-ASCII text, and empty strings with an empty but present identifier.
    const InstalledApp apps[] = {
        {.name = "Plain", .path = "/Applications/Plain.app"},
        {.name = "Full",
         .path = "/A/Full.app",
         .bundleId = "com.example.full",
         .dockIconControlledByApp = true},
        {.name = "Quote \"\\ /\t\x01",
         .path = "/Applications/Caf\u00e9.app",
         .dockIconControlledByApp = false},
        {.name = "", .path = "", .bundleId = ""},
    };
    for (const auto& app : apps) {
        core::PrettyJSONWriter out;
        app.write(out);
        // The texts are compared byte for byte, so key order, spacing and escaping must all agree.
        EXPECT_EQ(out.text(), core::writeJSON(treeOf(app), core::JSONStyle::pretty)) << app.name;
    }
}

} // namespace
} // namespace mivora::apps
