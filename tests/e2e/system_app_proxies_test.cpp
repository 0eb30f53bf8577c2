/*
 * Drives the icons driver against a sandboxed system root and Dock to check how Apple apps in
 * protected system locations are themed through a proxy bundle. The fixture pins Safari in the
 * Dock, learns where its proxy bundle and proxy folder should be, and adds an unprotected Notes
 * app. A commit makes the proxy, points the Dock tile at it and stores a record in the app's
 * preferences; restore-proxy and rollback undo this. Checks read the Dock property list, the files
 * on disk, the stored records and the logged lsregister calls.
 */
#include "core/base64.h"
#include "core/json_tree.h"
#include "core/reference_date.h"
#include "platform/file_url.h"
#include "platform/filesystem.h"
#include "platform/property_list.h"
#include "support/dock_fixture.h"
#include "support/icons_driver.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

namespace mivora::testing {
namespace {

using platform::Plist;

// Copies a view into its own property list and renders it as XML, so parts of two property lists
// compare by value and print readably on failure.
std::string xml(platform::PlistView view) {
    return Plist::copyOf(view).toXML();
}

// Each test starts from a fresh sandbox; SetUp fills safari, proxyFolder and proxy from the pinned
// Safari and adds Notes with a non-Apple bundle id.
class SystemAppProxies : public ::testing::Test {
protected:
    void SetUp() override {
        auto pinned = addPinnedSystemApp(sandbox, "Safari", "com.apple.Safari");
        safari = pinned.path;
        proxyFolder = pinned.proxyFolder;
        proxy = pinned.proxy;
        notes = sandbox.addApp({.name = "Notes", .bundleId = "com.example.notes"});
    }

    std::string dockPath() const { return dockPreferencesPath(sandbox); }
    std::string appPreferencesPath() const {
        // Preferences file of the desktop application, which holds the proxy records and whose
        // absence some tests check.
        return sandbox.homePath("Library/Preferences/com.quartelmisko.Mivora.plist");
    }
    void writeDock(std::vector<Plist> tiles) { testing::writeDock(sandbox, std::move(tiles)); }
    Plist readDock() const { return testing::readDock(sandbox); }
    core::Json records() const { return systemProxyRecords(sandbox); }

    // Safari's record as another writer may leave it: no original tile, and
    // beside it a value of the desktop application's own.
    void writeRecordWithoutTile(const std::string& proxyPath) const {
        auto record = core::Json::object();
        record[safari] = {
            {"originalPath", safari}, {"proxyPath", proxyPath}, {"appName", "Safari"}, {"createdAt", 7}};
        auto preferences = Plist::dictionary();
        // The records are stored as data holding the JSON text, under the same key the proxy
        // records are read from.
        preferences.set("com.mivora.systemAppProxies", Plist::data(record.dump()));
        // An unrelated value that restore must leave in place.
        preferences.set("AliasName", Plist::data("{}"));
        sandbox.writePlist(appPreferencesPath(), preferences);
    }

    RunResult driver(const std::vector<std::string>& arguments) const {
        return runIconsDriver(sandbox, arguments);
    }

    // Runs one prepare step for Safari's bundle id and returns the printed target; on failure it
    // records the error and returns a null Json, so the test goes on to fail its checks instead of
    // throwing while parsing.
    core::Json prepare(const std::string& step, const std::string& path,
                       const std::string& name = "Safari") const {
        auto result = driver({"prepare", step, name, path, "com.apple.Safari"});
        EXPECT_EQ(result.status, 0) << result.err;
        return result.status == 0 ? core::Json::parse(result.out) : core::Json();
    }

    Sandbox sandbox;
    std::string safari, notes, proxyFolder, proxy;
};

// Each case is a path and whether the driver must call it protected: only Apple bundle ids in a
// system app folder under the root count, after links and a trailing slash are resolved;
// com.applesauce.x shows that sharing the letters com.apple is not enough, and an app with no id
// or no bundle is never protected.
TEST_F(SystemAppProxies, ProtectedSystemAppRules) {
    auto add = [&](const std::string& name, const std::string& folder, std::optional<std::string> id) {
        return sandbox.addApp({.name = name, .folder = sandbox.rootPath(folder), .bundleId = std::move(id)});
    };
    std::string linked = sandbox.rootPath("/Applications/Linked Safari.app");
    platform::createSymbolicLink(linked, safari);
    // A System/Applications layout in a folder beside the sandbox root, holding an Apple-id app
    // that must not count.
    std::string sibling = sandbox.dir() + "/root-other/System/Applications/Sibling.app";
    sandbox.addApp(
        {.name = "Sibling", .folder = platform::parentPath(sibling), .bundleId = "com.apple.Sibling"});
    struct Case {
        std::string path;
        bool isProtected;
    } cases[] = {
        {safari, true},
        {safari + "/", true},
        {add("Directory Utility", "/System/Library/CoreServices/Applications", "com.apple.DirectoryUtility"),
         true},
        {add("Safari", "/System/Cryptexes/App/System/Applications", "com.apple.Safari"), true},
        {add("Safari", "/System/Volumes/Preboot/Cryptexes/App/System/Applications", "com.apple.Safari"),
         true},
        {linked, true},                                                      // links are resolved first
        {add("Keynote", "/Applications", "com.apple.iWork.Keynote"), false}, // not a system location
        {add("Other", "/System/Applications", "com.example.other"), false},  // not Apple's
        {add("Sauce", "/System/Applications", "com.applesauce.x"), false},
        {add("Bare", "/System/Applications", std::nullopt), false},
        {sandbox.rootPath("/System/Applications/Missing.app"), false},
        {sibling, false}, // beside the root, not inside it
    };
    for (const auto& c : cases) {
        auto result = driver({"is-protected", c.path});
        EXPECT_EQ(result.out, c.isProtected ? "true\n" : "false\n") << c.path << result.err;
    }

    // A root named through a link still finds its system locations.
    std::string rootLink = sandbox.dir() + "/root-link";
    platform::createSymbolicLink(rootLink, sandbox.root());
    sandbox.environment["MIVORA_SYSTEM_ROOT"] = rootLink;
    EXPECT_EQ(driver({"is-protected", rootLink + "/System/Applications/Safari.app"}).out, "true\n");
    EXPECT_EQ(driver({"is-protected", safari}).out, "true\n");
}

// A first commit returns the proxy as target, with Safari's name and bundle id.
TEST_F(SystemAppProxies, PinnedProtectedAppGetsAProxyInItsDockPlace) {
    Plist before = readDock();
    auto target = prepare("commit", safari);
    EXPECT_EQ(target, core::Json::parse(R"({"name":"Safari","path":")" + proxy +
                                        R"(","bundleId":"com.apple.Safari"})"));

    // The proxy holds only a link to the original's Contents.
    EXPECT_EQ(platform::listDirectory(proxy), std::vector<std::string>{"Contents"});
    EXPECT_EQ(platform::readSymbolicLink(proxy + "/Contents"), safari + "/Contents");

    // The Safari tile now names the proxy; everything else is as it was.
    Plist after = readDock();
    // The Dock file is written back as a binary property list, whose first eight bytes are
    // bplist00.
    EXPECT_EQ(sandbox.readFile(dockPath())->substr(0, 8), "bplist00");
    auto tiles = after.view()["persistent-apps"];
    auto oldTiles = before.view()["persistent-apps"];
    // Asserting three tiles keeps the lookups at indexes 1 and 2 below in range.
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(xml(tiles.at(0)), xml(oldTiles.at(0)));
    EXPECT_EQ(xml(tiles.at(2)), xml(oldTiles.at(2)));
    for (const char* key : {"tilesize", "mod-count", "autohide", "persistent-others"})
        EXPECT_EQ(xml(after.view()[key]), xml(before.view()[key])) << key;

    auto tile = tiles.at(1);
    auto data = tile["tile-data"];
    EXPECT_EQ(data["file-data"].keys(), (std::vector<std::string>{"_CFURLString", "_CFURLStringType"}));
    EXPECT_EQ(data["file-data"]["_CFURLString"].string(),
              "file://" + sandbox.homePath("Applications/Mivora%20System%20Apps/Safari.app/"));
    EXPECT_EQ(data["file-data"]["_CFURLStringType"].integer(), 15);
    EXPECT_EQ(data["file-label"].string(), "Safari");
    // The Apple bundle id is dropped from the repointed tile, while its book data, dates and other
    // tile keys are kept from the old tile.
    EXPECT_FALSE(data["bundle-identifier"]);
    ASSERT_TRUE(data["file-mod-date"].real().has_value());
    // file-mod-date is the current time in seconds since the reference date, allowed 60 seconds of
    // drift.
    EXPECT_NEAR(*data["file-mod-date"].real(), core::secondsSinceReferenceDate(), 60);
    EXPECT_EQ(data["book"].data(), oldTiles.at(1)["tile-data"]["book"].data());
    for (const char* key : {"parent-mod-date", "file-type", "dock-extra", "is-beta"})
        EXPECT_EQ(xml(data[key]), xml(oldTiles.at(1)["tile-data"][key])) << key;
    EXPECT_EQ(tile["tile-type"].string(), "file-tile");
    for (const char* key : {"GUID", "last-used", "scale", "extra"})
        EXPECT_EQ(xml(tile[key]), xml(oldTiles.at(1)[key])) << key;

    // The record keeps the replaced tile.
    auto stored = records();
    ASSERT_EQ(stored.size(), 1u);
    const auto& record = stored.at(safari);
    EXPECT_EQ(record.at("originalPath"), safari);
    EXPECT_EQ(record.at("proxyPath"), proxy);
    EXPECT_EQ(record.at("appName"), "Safari");
    EXPECT_NEAR(record.at("createdAt").get<double>(), core::secondsSinceReferenceDate(), 60);
    // originalDockEntry is base64 of the old tile as a binary property list; decoded and parsed it
    // must render to the same XML as the old tile.
    auto entry = core::decodeBase64(record.at("originalDockEntry").get<std::string>()).bytes;
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->substr(0, 8), "bplist00");
    EXPECT_EQ(platform::parsePropertyList(*entry)->toXML(), xml(oldTiles.at(1)));

    // Waits for the stub's log file to appear before checking that exactly one registration, -f
    // with the proxy path, was made.
    ASSERT_TRUE(waitForFile(sandbox.tmp() + "/lsregister.log", 5));
    EXPECT_EQ(sandbox.loggedCalls("lsregister.log"), (std::vector<std::vector<std::string>>{{"-f", proxy}}));
}

// Safari is not pinned: once with a Dock holding only Notes, once with no Dock file at all. Both
// refuse with status 1 and the exact message, and leave no proxy folder, no preferences file and
// the Dock as it was, where an absent file stays absent.
TEST_F(SystemAppProxies, AppNotPinnedIsRefusedAndNothingIsMade) {
    for (bool dockFile : {true, false}) {
        if (dockFile)
            writeDock({dockTile(notes, "Notes", "com.example.notes", 1)});
        else
            platform::removeItem(dockPath());
        auto dockBefore = sandbox.readFile(dockPath());
        auto result = driver({"prepare", "commit", "Safari", safari});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  "Error: macOS only lets Mivora theme Apple apps that are pinned to the Dock. Pin Safari "
                  "to your Dock, then set its icon again.\n");
        EXPECT_FALSE(platform::fileExists(proxyFolder));
        EXPECT_EQ(sandbox.readFile(dockPath()), dockBefore);
        EXPECT_FALSE(platform::fileExists(appPreferencesPath()));
    }
    // No registration is made in either pass.
    EXPECT_TRUE(sandbox.loggedCalls("lsregister.log").empty());
}

// Keynote has an Apple id but sits in /Applications, so prepare returns the app itself and makes
// no proxy, tile change or record.
TEST_F(SystemAppProxies, OrdinaryAppIsItsOwnTarget) {
    auto dockBefore = sandbox.readFile(dockPath());
    std::string keynote = sandbox.addApp({.name = "Keynote", .bundleId = "com.apple.iWork.Keynote"});
    auto result = driver({"prepare", "commit", "Keynote", keynote, "com.apple.iWork.Keynote"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(core::Json::parse(result.out), core::Json::parse(R"({"name":"Keynote","path":")" + keynote +
                                                               R"(","bundleId":"com.apple.iWork.Keynote"})"));
    EXPECT_FALSE(platform::fileExists(proxyFolder));
    EXPECT_EQ(sandbox.readFile(dockPath()), dockBefore);
    EXPECT_TRUE(records().empty());
}

// A repeat commit finds the tile that already names the proxy, leaves the Dock bytes alone and
// keeps a single record whose saved tile and createdAt come from the first commit, so the original
// tile is never overwritten by the proxy's.
TEST_F(SystemAppProxies, LaterApplyFindsTheProxyTileAndKeepsTheFirstRecord) {
    prepare("commit", safari);
    auto first = records().at(safari);
    auto dockAfterFirst = sandbox.readFile(dockPath());

    // Pinned through its proxy, also when the path is spelled with a trailing "/".
    for (const std::string& path : {safari, safari + "/"}) {
        auto target = prepare("commit", path);
        EXPECT_EQ(target.at("path"), proxy);
        EXPECT_EQ(sandbox.readFile(dockPath()), dockAfterFirst) << "no tile names the original any more";
        auto stored = records();
        ASSERT_EQ(stored.size(), 1u) << stored.dump();
        const auto& record = stored.at(path);
        EXPECT_EQ(record.at("originalDockEntry"), first.at("originalDockEntry"));
        EXPECT_EQ(record.at("createdAt"), first.at("createdAt"));
        EXPECT_EQ(platform::readSymbolicLink(proxy + "/Contents"), safari + "/Contents");
    }
}

// A first commit given with a trailing slash still finds Safari's tile; resolve-proxy and
// restore-proxy given the bare path then find the same proxy and record.
TEST_F(SystemAppProxies, TrailingSlashMatchesTheTileAndTheRecord) {
    auto target = prepare("commit", safari + "/");
    EXPECT_EQ(target.at("path"), proxy);
    Plist dock = readDock();
    auto tiles = dock.view()["persistent-apps"];
    EXPECT_EQ(tiles.at(1)["tile-data"]["file-label"].string(), "Safari");
    EXPECT_EQ(tiles.at(1)["tile-data"]["file-data"]["_CFURLString"].string(),
              platform::fileURLString(proxy, true));

    auto resolved = driver({"resolve-proxy", "Safari", safari});
    EXPECT_EQ(core::Json::parse(resolved.out).at("path"), proxy);
    EXPECT_EQ(driver({"restore-proxy", "Safari", safari}).out, "true\n");
    EXPECT_FALSE(platform::fileExists(proxy));
    EXPECT_TRUE(records().empty());
}

TEST_F(SystemAppProxies, WhateverOccupiesTheProxyPathIsReplaced) {
    // A plain file, and a link to the original bundle itself, which must not be
    // followed into the original.
    for (bool link : {false, true}) {
        platform::removeItemQuietly(proxyFolder);
        if (link) {
            platform::createDirectories(proxyFolder);
            platform::createSymbolicLink(proxy, safari);
        } else {
            sandbox.writeFile(proxy, "not a bundle");
        }
        // The Dock gets a tile naming Safari itself on each pass, since the previous commit
        // repointed that tile to the proxy.
        writeDock({dockTile(safari, "Safari", "com.apple.Safari", 2)});
        prepare("commit", safari);
        // The occupant is replaced by a real directory, and the original bundle, reachable through
        // the link in the second pass, keeps its Contents as a real folder with its Info.plist.
        EXPECT_TRUE(platform::isDirectory(proxy) && !platform::isSymbolicLink(proxy));
        EXPECT_EQ(platform::readSymbolicLink(proxy + "/Contents"), safari + "/Contents");
        EXPECT_TRUE(platform::fileExists(safari + "/Contents/Info.plist"));
        EXPECT_TRUE(platform::isDirectory(safari + "/Contents") &&
                    !platform::isSymbolicLink(safari + "/Contents"));
    }
}

// Rollback still prints the proxy as target, but removes the proxy, the record and the proxy
// folder once it is empty, and puts the Dock apps back as they were.
TEST_F(SystemAppProxies, RollbackOfAFirstApplyLeavesNoTrace) {
    auto dockBefore = readDock();
    auto target = prepare("rollback", safari);
    EXPECT_EQ(target.at("path"), proxy);
    EXPECT_FALSE(platform::fileExists(proxy));
    EXPECT_FALSE(platform::fileExists(proxyFolder)) << "the empty proxy folder goes too";
    EXPECT_EQ(xml(readDock().view()["persistent-apps"]), xml(dockBefore.view()["persistent-apps"]));
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(platform::fileExists(safari + "/Contents/Info.plist"));

    // A proxy folder that holds another proxy stays.
    sandbox.writeFile(proxyFolder + "/Maps.app/Contents/Info.plist", "x");
    prepare("rollback", safari);
    EXPECT_FALSE(platform::fileExists(proxy));
    EXPECT_EQ(platform::listDirectory(proxyFolder), std::vector<std::string>{"Maps.app"});
}

// Icons are cached for both the proxy and the original path; restore must drop the proxy, its
// folder, the record, both cache entries and their image files, and give the Dock its old apps
// back.
TEST_F(SystemAppProxies, RestoreUndoesTheProxyAndItsCacheEntries) {
    auto dockBefore = readDock();
    prepare("commit", safari);
    sandbox.writeFile(sandbox.tmp() + "/icon.png", "png");
    for (const std::string& path : {proxy, safari}) {
        auto cached = driver({"cache-icon", sandbox.tmp() + "/icon.png", "light", "Safari", path});
        ASSERT_EQ(cached.status, 0) << cached.err;
    }

    EXPECT_EQ(driver({"restore-proxy", "Safari", safari}).out, "true\n");
    EXPECT_FALSE(platform::fileExists(proxyFolder));
    EXPECT_TRUE(platform::fileExists(safari + "/Contents/Info.plist"))
        << "the link is removed, not its destination";
    EXPECT_TRUE(platform::fileExists(safari + "/Contents/MacOS/Safari"));
    EXPECT_EQ(xml(readDock().view()["persistent-apps"]), xml(dockBefore.view()["persistent-apps"]));
    EXPECT_TRUE(records().empty());
    // load-cache prints an empty object, so neither cached path is left.
    EXPECT_EQ(driver({"load-cache"}).out, "{}\n");
    auto images = platform::listDirectory(sandbox.homePath("Library/Caches/com.quartelmisko.Mivora/cache"));
    // The cache image folder must still exist and be empty.
    EXPECT_TRUE(images && images->empty());
}

// Notes has no proxy record: the first restore removes its cache entry and prints true, the second
// has nothing to remove and prints false, and the Dock is never touched.
TEST_F(SystemAppProxies, RestoreWithoutARecordOnlyRemovesTheCacheEntry) {
    sandbox.writeFile(sandbox.tmp() + "/icon.png", "png");
    ASSERT_EQ(driver({"cache-icon", sandbox.tmp() + "/icon.png", "dark", "Notes", notes}).status, 0);
    auto dockBefore = sandbox.readFile(dockPath());
    EXPECT_EQ(driver({"restore-proxy", "Notes", notes}).out, "true\n");
    EXPECT_EQ(driver({"load-cache"}).out, "{}\n");
    EXPECT_EQ(driver({"restore-proxy", "Notes", notes}).out, "false\n");
    EXPECT_EQ(sandbox.readFile(dockPath()), dockBefore);
}

// The Dock pins the proxy with GUID 2 and the record has no originalDockEntry, so restore builds a
// tile for Safari instead: it names the original as a directory URL, keeps the label and GUID,
// drops the record and leaves AliasName.
TEST_F(SystemAppProxies, RestoreRebuildsTheTileWhenTheRecordHasNone) {
    writeDock({dockTile(proxy, "Safari", "com.apple.Safari", 2)});
    sandbox.writeFile(proxy + "/Contents/x", "");
    writeRecordWithoutTile(proxy);

    EXPECT_EQ(driver({"restore-proxy", "Safari", safari}).out, "true\n");
    Plist dock = readDock();
    auto tile = dock.view()["persistent-apps"].at(0);
    EXPECT_EQ(tile["tile-data"]["file-data"]["_CFURLString"].string(), platform::fileURLString(safari, true));
    EXPECT_EQ(tile["tile-data"]["file-label"].string(), "Safari");
    EXPECT_EQ(tile["GUID"].integer(), 2);
    EXPECT_TRUE(records().empty());
    auto kept = platform::readPropertyListDictionary(appPreferencesPath(), testing::kTestReadLimit);
    EXPECT_EQ(kept->view()["AliasName"].data(), "{}") << "the desktop application's other values stay";
}

// The record's proxyPath is a folder under Documents, outside the proxy folder: restore drops the
// record and reports true but leaves that folder and its file.
TEST_F(SystemAppProxies, RecordNamingAPathOutsideTheProxyFolderIsNotDeleted) {
    std::string elsewhere = sandbox.homePath("Documents/keep");
    sandbox.writeFile(elsewhere + "/file", "precious");
    writeRecordWithoutTile(elsewhere);

    EXPECT_EQ(driver({"restore-proxy", "Safari", safari}).out, "true\n");
    EXPECT_EQ(sandbox.readFile(elsewhere + "/file"), "precious");
    EXPECT_TRUE(records().empty());
}

// Preferences that do not parse are moved aside under a name starting with
// com.quartelmisko.Mivora.plist.unreadable-, with their bytes unchanged, and the new record is
// still stored.
TEST_F(SystemAppProxies, UnreadableAppPreferencesAreKeptAsideWhenARecordIsWritten) {
    sandbox.writeFile(appPreferencesPath(), "not a property list");
    prepare("commit", safari);
    EXPECT_EQ(records().size(), 1u);
    auto kept = namesStartingWith(sandbox.homePath("Library/Preferences"),
                                  "com.quartelmisko.Mivora.plist.unreadable-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(sandbox.readFile(sandbox.homePath("Library/Preferences/" + kept[0])), "not a property list");
}

// resolve-proxy follows a record only while its proxy exists; is-proxy-path is true only for the
// proxy bundle itself, with or without a trailing slash, not for the folder holding it, a folder
// whose name merely extends that folder's name, or the original.
TEST_F(SystemAppProxies, ResolveAndProxyPathTests) {
    auto resolved = [&] {
        return core::Json::parse(driver({"resolve-proxy", "Safari", safari}).out).at("path");
    };
    EXPECT_EQ(resolved(), safari);
    prepare("commit", safari);
    EXPECT_EQ(resolved(), proxy);
    platform::removeItem(proxy);
    EXPECT_EQ(resolved(), safari) << "a record whose proxy is gone is not followed";

    struct Case {
        std::string path;
        bool inside;
    } cases[] = {
        {proxy, true},
        {proxy + "/", true},
        {proxyFolder, false},
        {proxyFolder + "/", false},
        {proxyFolder + "2/Safari.app", false},
        {safari, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(driver({"is-proxy-path", c.path}).out, c.inside ? "true\n" : "false\n") << c.path;
}

} // namespace
} // namespace mivora::testing
