// Runs of the tool side by side, as agents start them: one set-icon per
// application, light and dark for one application at once, remove-icon among
// set-icon runs, collections add and mark into one collection, two pinned system
// applications at once. Every run that reports success is in the store, with
// nothing lost; a store kept busy too long ends a run with an error naming it;
// a killed run leaves no lock behind; and an icon cache that cannot be decoded or
// read is never replaced without a copy.
#include "core/base64.h"
#include "core/json_tree.h"
#include "platform/file_url.h"
#include "platform/filesystem.h"
#include "platform/property_list.h"
#include "support/collection_fixture.h"
#include "support/config_document_fixture.h"
#include "support/dock_fixture.h"
#include "support/icon_cache_fixture.h"
#include "support/icon_commands_fixture.h"
#include "support/icon_fixtures.h"
#include "support/icons_driver.h"
#include "support/lock_waiters.h"
#include "support/sandbox.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mivora::testing {
namespace {

using Lines = std::vector<std::vector<std::string>>;

// Starts every command line at once and waits for all of them.
std::vector<RunResult> runTogether(const Sandbox& sandbox, const Lines& lines) {
    // Each command line runs on its own thread (std::launch::async), so all runs are started
    // before any is waited on. The lambda copies its command line but refers to the sandbox, which
    // must outlive every future; here it does, because each get() below returns before the
    // function does.
    std::vector<std::future<RunResult>> runs;
    for (const auto& line : lines)
        runs.push_back(std::async(std::launch::async, [&sandbox, line] { return sandbox.run(line); }));
    std::vector<RunResult> results;
    // Results come back in the order of the command lines, not the order in which the runs finish,
    // so callers can match results[i] with lines[i]. get() blocks until that run ends and rethrows
    // anything sandbox.run threw.
    for (auto& run : runs)
        results.push_back(run.get());
    return results;
}

// helper.sh for these tests: leaves the icon it set in <target>/applied (so the
// icon a bundle ends with can be checked) and marks tmp/helper.running. While
// bin/helper.company exists it waits (at most 5 s) until another helper run has
// begun and then logs "together"; while bin/helper.block names its icon it does not end.
void installHelper(const Sandbox& sandbox) {
    // In the script, $2 is the bundle and $3 the icon path, or --remove. Each helper run leaves an
    // empty file named by its shell's process id in tmp/started, and count() is the number of such
    // files. The wait loop is 250 tries of 0.02 s, which makes the 5 s. "together" is logged only
    // if a second helper had begun by then. The block loop compares the file's text with the icon
    // path. <target>/applied holds the icon's path, not its bytes.
    const std::string started = sandbox.tmp() + "/started", bin = sandbox.bin();
    sandbox.writeScript(helperIn(sandbox),
                        "target=\"$2\"; icon=\"$3\"\n"
                        "mkdir -p '" +
                            started + "'; : > '" + started + "/'$$; : > '" + sandbox.tmp() +
                            "/helper.running'\n"
                            "count() { ls '" +
                            started +
                            "' | wc -l; }\n"
                            "if [ -e '" +
                            bin +
                            "/helper.company' ]; then\n"
                            "  i=0\n"
                            "  while [ $(count) -lt 2 ] && [ $i -lt 250 ]; do sleep 0.02; i=$((i+1)); done\n"
                            "  [ $(count) -ge 2 ] && echo together >> '" +
                            sandbox.tmp() +
                            "/company.log'\n"
                            "fi\n"
                            "while [ \"$(cat '" +
                            bin +
                            "/helper.block' 2>/dev/null)\" = \"$icon\" ]; do sleep 0.02; done\n"
                            "if [ \"$icon\" = --remove ]; then rm -f \"$target/applied\"\n"
                            "else printf '%s' \"$icon\" > \"$target/applied\"; fi\n");
}

// A PNG that differs from every other one the test writes.
std::string distinctIcon(const Sandbox& sandbox, const std::string& name, int serial) {
    // The serial picks a size of (8 + serial % 40) by (8 + serial / 40). For example, serial 0
    // gives 8×8, serial 13 gives 21×8 and serial 41 gives 9×9. Each non-negative serial gives its
    // own pair, so two calls differ whenever their serials differ. Equal serials give equal bytes,
    // whatever the name.
    std::string path = sandbox.homePath("art/" + name + ".png");
    sandbox.writeFile(path, solidPNG(8 + serial % 40, 8 + serial / 40, kIconRed));
    return path;
}

// The bytes of the image that a cache slot names.
std::optional<std::string> slotImage(const Sandbox& sandbox, const core::Json& entry, const char* slot) {
    // Returns nothing when the entry has no such slot. Otherwise it returns the bytes of the
    // cached image file that the slot's name points to. Callers compare these bytes with the
    // source icon's bytes rather than with a path, because the cached copy is stored under its own
    // name.
    if (!entry.contains(slot)) return std::nullopt;
    return sandbox.readFile(cachedImage(sandbox, entry.at(slot).get<std::string>()));
}

// The seconds are passed as text so the message matches exactly what MIVORA_LOCK_WAIT_SECONDS was
// set to, such as "0.2" or "0.3", with no formatting of a number in between. The store is a full
// path: a bundle, a cache file, a manifest or a preferences file.
std::string busyError(const std::string& store, const std::string& seconds) {
    return "Error: " + store + " is in use by another mivora process and stayed busy for " + seconds +
           " s; nothing was changed. Try again when it has finished.\n";
}

class ConcurrentRuns : public ::testing::Test {
protected:
    // Every test gets a fresh Sandbox member. The helper script is written before any run, so each
    // set-icon or remove-icon run in these tests goes through the script above.
    void SetUp() override {
        prepareIconCommands(sandbox, false);
        installHelper(sandbox);
    }

    std::string appSupport() const {
        return sandbox.homePath("Library/Application Support/com.quartelmisko.Mivora");
    }
    // Empties the started folder. Without this, helper runs from an earlier round would still be
    // counted, and a helper could log "together" without overlapping any helper of its own round.
    void clearStarted() const { platform::removeItemQuietly(sandbox.tmp() + "/started"); }

    Sandbox sandbox;
};

// Twelve applications get three rounds of simultaneous set-icon runs. Each round checks that no
// entry was lost and no image was orphaned, and that the helpers overlapped.
TEST_F(ConcurrentRuns, SetIconForManyAppsAtOnceKeepsEveryEntryAndOverlapsTheHelpers) {
    constexpr int kApps = 12;
    std::vector<std::string> apps;
    for (int i = 0; i < kApps; ++i)
        apps.push_back(sandbox.addApp({.name = "App " + std::to_string(i)}));
    // The file stays for all rounds. Every helper waits up to 5 s for a second helper to begin,
    // which only happens quickly if the runs do not hold a shared lock while their helpers run.
    sandbox.writeFile(sandbox.bin() + "/helper.company", "");

    for (int round = 0; round < 3; ++round) {
        clearStarted();
        platform::removeItemQuietly(sandbox.tmp() + "/company.log");
        Lines lines;
        std::vector<std::string> icons;
        for (int i = 0; i < kApps; ++i) {
            // The serial round * 12 + i is unique across all three rounds (0 to 35), so a stale
            // image from an earlier round can never match a newer icon.
            icons.push_back(distinctIcon(sandbox, "r" + std::to_string(round) + "-" + std::to_string(i),
                                         round * kApps + i));
            lines.push_back({"set-icon", apps[i], icons[i], "--no-refresh"});
        }
        // results[i] belongs to apps[i], because runTogether keeps the order of the lines.
        auto results = runTogether(sandbox, lines);

        auto cache = iconCacheDocument(sandbox);
        ASSERT_TRUE(cache) << "round " << round;
        for (int i = 0; i < kApps; ++i) {
            const auto& result = results[i];
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.out, "✓ Applied light icon to App " + std::to_string(i) + "\n");
            ASSERT_TRUE(cache->contains(apps[i])) << "round " << round << ": lost " << apps[i];
            EXPECT_EQ(slotImage(sandbox, cache->at(apps[i]), "iconFileName"), sandbox.readFile(icons[i]));
            EXPECT_EQ(sandbox.readFile(apps[i] + "/applied"), icons[i]);
        }
        // Exactly twelve entries: no entry is duplicated and none is left over from another
        // application.
        EXPECT_EQ(cache->size(), size_t{kApps});
        // Each replaced image went with its slot: none is orphaned.
        EXPECT_EQ(cachedImageNames(sandbox).size(), size_t{kApps}) << "round " << round;
        // No lock is held across a helper run: the helpers of different applications overlap.
        auto company = sandbox.readFile(sandbox.tmp() + "/company.log").value_or("");
        // Each newline is one "together" line. Twelve means every helper saw another helper begin
        // during its own wait.
        EXPECT_EQ(std::count(company.begin(), company.end(), '\n'), kApps) << "round " << round;
    }
}

// For each appearance, three rounds run a light and a dark set-icon for the same bundle at the
// same moment. Both slots must survive, and the bundle must show the slot that matches the
// appearance.
TEST_F(ConcurrentRuns, LightAndDarkForOneAppAtOnceKeepBothSlotsAndTheShownSlotWins) {
    std::string notes = sandbox.addApp({.name = "Notes"});
    // The serial goes up twice per round and is never reset. For example, the dark appearance's
    // round 2 uses serials 10 and 11, so no icon repeats across the six rounds.
    int serial = 0;
    // Light first: from its first round on the entry holds two different slots,
    // so the slot the bundle must show does not depend on which run went first.
    for (bool dark : {false, true}) {
        setDarkAppearance(sandbox, dark);
        for (int round = 0; round < 3; ++round) {
            std::string light = distinctIcon(sandbox, "light-" + std::to_string(serial), serial);
            ++serial;
            std::string darkIcon = distinctIcon(sandbox, "dark-" + std::to_string(serial), serial);
            ++serial;
            auto results =
                runTogether(sandbox, {{"set-icon", notes, light, "--appearance", "light", "--no-refresh"},
                                      {"set-icon", notes, darkIcon, "--appearance", "dark", "--no-refresh"}});
            for (const auto& result : results)
                ASSERT_EQ(result.status, 0) << result.err;

            auto cache = iconCacheDocument(sandbox);
            ASSERT_TRUE(cache && cache->contains(notes));
            const auto& entry = cache->at(notes);
            EXPECT_EQ(slotImage(sandbox, entry, "iconFileName"), sandbox.readFile(light)) << dark << round;
            EXPECT_EQ(slotImage(sandbox, entry, "darkIconFileName"), sandbox.readFile(darkIcon))
                << dark << round;
            // Only two cached images may exist: the images replaced in the previous round must
            // have been removed along with their slots.
            EXPECT_EQ(cachedImageNames(sandbox).size(), 2u);
            // Whichever run went first, the bundle shows the slot of the system's appearance.
            EXPECT_EQ(sandbox.readFile(notes + "/applied"), dark ? darkIcon : light) << round;
        }
    }
}

// Four rounds, each starting from an entry with both a light and a dark slot under the dark
// appearance. The two runs race, and the end state must be the same whichever run goes first.
TEST_F(ConcurrentRuns, RemoveDarkIconAndANewLightIconAtOnceEndWithTheNewLightIcon) {
    // In either order, one after the other, the bundle ends with the new light
    // icon: each run's choice (apply or only cache, re-apply which image) is taken
    // from the entry as the other run left it.
    setDarkAppearance(sandbox, true);
    std::string notes = sandbox.addApp({.name = "Notes"});
    for (int round = 0; round < 4; ++round) {
        // The image names carry the round, so each round starts from slots that no earlier round
        // used.
        std::vector<FixtureCacheEntry> entries = {{.appPath = notes,
                                                   .appName = "Notes",
                                                   .iconFileName = "L" + std::to_string(round) + ".png",
                                                   .darkIconFileName = "D" + std::to_string(round) + ".png"}};
        // The images folder is emptied before the round's images are written, so the count below
        // sees only this round's files.
        platform::removeItemQuietly(cachedImagesFolder(sandbox));
        writeIconCache(sandbox, entries);
        writeCachedImages(sandbox, entries);
        std::string light = distinctIcon(sandbox, "new-light-" + std::to_string(round), round);
        auto results =
            runTogether(sandbox, {{"set-icon", notes, light, "--appearance", "light", "--no-refresh"},
                                  {"remove-dark-icon", notes}});
        for (const auto& result : results)
            ASSERT_EQ(result.status, 0) << result.err;

        auto cache = iconCacheDocument(sandbox);
        ASSERT_TRUE(cache && cache->contains(notes));
        EXPECT_EQ(slotImage(sandbox, cache->at(notes), "iconFileName"), sandbox.readFile(light)) << round;
        EXPECT_FALSE(cache->at(notes).contains("darkIconFileName")) << round;
        // One image remains, the new light one: both placeholder images, L<round> and D<round>,
        // must be gone.
        EXPECT_EQ(cachedImageNames(sandbox).size(), 1u) << round;
        // applied holds a path. The check compares the bytes at that path, so either the source
        // icon or a cached copy of it passes.
        auto shown = sandbox.readFile(notes + "/applied");
        ASSERT_TRUE(shown) << round;
        EXPECT_EQ(sandbox.readFile(*shown), sandbox.readFile(light)) << "round " << round << ": " << *shown;
    }
}

// Ten applications start with one entry each, plus one untouched entry. In each round, half the
// applications are removed and the other half get new icons, all at once.
TEST_F(ConcurrentRuns, RemoveIconAmongSetIconRunsLosesNothing) {
    constexpr int kApps = 10;
    std::vector<std::string> apps;
    std::vector<FixtureCacheEntry> entries;
    for (int i = 0; i < kApps; ++i) {
        apps.push_back(sandbox.addApp({.name = "App " + std::to_string(i)}));
        entries.push_back({.appPath = apps[i],
                           .appName = "App " + std::to_string(i),
                           .iconFileName = "OLD-" + std::to_string(i) + ".png"});
    }
    // An entry no run touches.
    entries.push_back(
        {.appPath = "/Applications/Bystander.app", .appName = "Bystander", .iconFileName = "BY.png"});
    writeIconCache(sandbox, entries);
    writeCachedImages(sandbox, entries);

    for (int round = 0; round < 2; ++round) {
        Lines lines;
        std::map<std::string, std::string> set; // app -> icon
        std::set<std::string> removed;
        for (int i = 0; i < kApps; ++i) {
            // The parity flips each round. In round 0, even indices are removed and odd ones set;
            // in round 1 the reverse. So app 3 is set in round 0 and removed in round 1, and app 4
            // is removed in round 0 and then gets a brand-new entry in round 1.
            if ((i + round) % 2 == 0) {
                removed.insert(apps[i]);
                lines.push_back({"remove-icon", apps[i], "--no-refresh"});
            } else {
                set[apps[i]] =
                    distinctIcon(sandbox, std::to_string(round) + "-" + std::to_string(i), round * kApps + i);
                lines.push_back({"set-icon", apps[i], set[apps[i]], "--no-refresh"});
            }
        }
        for (const auto& result : runTogether(sandbox, lines))
            ASSERT_EQ(result.status, 0) << result.err;

        auto cache = iconCacheDocument(sandbox);
        ASSERT_TRUE(cache);
        for (const auto& app : removed)
            EXPECT_FALSE(cache->contains(app)) << "round " << round << ": " << app;
        for (const auto& [app, icon] : set) {
            ASSERT_TRUE(cache->contains(app)) << "round " << round << ": lost " << app;
            EXPECT_EQ(slotImage(sandbox, cache->at(app), "iconFileName"), sandbox.readFile(icon));
        }
        EXPECT_TRUE(cache->contains("/Applications/Bystander.app"));
        // Five set entries plus the untouched one make six. Any entry a remove-icon run wrote back
        // after a set-icon, or the reverse, would change this count.
        EXPECT_EQ(cache->size(), set.size() + 1);
        // Each remaining entry has one light image, so the image count must equal the entry count,
        // six.
        EXPECT_EQ(cachedImageNames(sandbox).size(), set.size() + 1) << "round " << round;
    }
}

// Ten adds and four marks run at once on one collection's manifest, in two rounds. Every added
// entry must appear, and every marked entry must keep its other fields.
TEST_F(ConcurrentRuns, CollectionsAddAndMarkIntoOneCollectionLoseNothing) {
    constexpr int kAdds = 10;
    std::vector<ManifestEntry> marked;
    for (int i = 0; i < 4; ++i)
        marked.push_back({.key = "kept-" + std::to_string(i),
                          .appName = "Kept " + std::to_string(i),
                          .attempts = 3,
                          .dark = true});
    // The four preset entries carry attempts 3 and dark true. Mark must leave these unchanged, so
    // they show whether a mark wrote back fields it read before the adds landed.
    writeCollection(sandbox, "naruto", manifestDocument("naruto", "Naruto", marked));

    for (int round = 0; round < 2; ++round) {
        // The status alternates between rounds, so round 1's marks must visibly overwrite round
        // 0's.
        const std::string status = round == 0 ? "rejected" : "skipped";
        Lines lines;
        for (int i = 0; i < kAdds; ++i) {
            // The adds reuse serial i in both rounds, so round 1 re-adds the same keys with
            // identical image bytes; --force lets the second add replace the first.
            lines.push_back(
                {"collections", "add", "naruto", "Cool App " + std::to_string(i),
                 distinctIcon(sandbox, "add-" + std::to_string(round) + "-" + std::to_string(i), i),
                 "--force"});
        }
        for (const auto& entry : marked) {
            lines.push_back({"collections", "mark", "naruto", entry.key, "--status", status, "--reason",
                             "round " + std::to_string(round)});
        }
        auto results = runTogether(sandbox, lines);
        for (const auto& result : results)
            ASSERT_EQ(result.status, 0) << result.err;

        auto icons = readManifest(sandbox, "naruto").at("icons");
        // Ten added keys plus the four marked ones make fourteen.
        EXPECT_EQ(icons.size(), size_t{kAdds} + marked.size());
        for (int i = 0; i < kAdds; ++i) {
            // The test expects "Cool App 3" to be stored under the key cool-app-3.
            std::string key = "cool-app-" + std::to_string(i);
            ASSERT_TRUE(icons.contains(key)) << "round " << round << ": lost " << key;
            EXPECT_EQ(icons.at(key).at("status"), "done");
            // The expected attempts count follows the round: 1 after the first add, 2 after the
            // forced re-add.
            EXPECT_EQ(icons.at(key).at("attempts"), round + 1);
            EXPECT_TRUE(platform::fileExists(collectionFolder(sandbox, "naruto") + "/icons/" + key + ".png"));
        }
        for (const auto& entry : marked) {
            const auto& stored = icons.at(entry.key);
            EXPECT_EQ(stored.at("status"), status) << entry.key;
            EXPECT_EQ(stored.at("reason"), "round " + std::to_string(round));
            // Fields that mark keeps come from the manifest it changed, not from an earlier read.
            EXPECT_EQ(stored.at("attempts"), 3);
            EXPECT_EQ(stored.at("dark"), true);
        }
    }
}

// Three rounds of three runs on two pinned system applications, one of them in both slots at once.
// Both Dock tiles must end up pointing at the proxies, and each record must keep the tile it
// replaced.
TEST_F(ConcurrentRuns, TwoPinnedSystemAppsAtOnceBothEndOnTheirProxies) {
    const std::vector<std::pair<std::string, std::string>> names = {{"Maps", "com.apple.Maps"},
                                                                    {"Photos", "com.apple.Photos"}};
    for (int round = 0; round < 3; ++round) {
        // Each round gets a fresh sandbox, so proxies, Dock state and records from an earlier
        // round cannot make a round pass.
        Sandbox fresh;
        prepareIconCommands(fresh, false);
        installHelper(fresh);
        std::vector<PinnedSystemApp> apps;
        std::vector<platform::Plist> tiles;
        for (const auto& [name, id] : names) {
            apps.push_back(addPinnedSystemApp(fresh, name, id));
            // The positions are 1 and 2 for the two system applications and 9 for Notes. The Notes
            // tile is there to check that the Dock keeps three tiles.
            tiles.push_back(dockTile(apps.back().path, name, id, static_cast<int64_t>(tiles.size()) + 1));
        }
        tiles.push_back(dockTile(fresh.rootPath("/Applications/Notes.app"), "Notes", "com.example.notes", 9));
        writeDock(fresh, std::move(tiles));
        // Captured only to print with the failure message if the tile count changes.
        std::string before = dockTilesXML(fresh);

        // Both applications, one of them in both slots at once.
        auto results =
            runTogether(fresh, {{"set-icon", apps[0].path, distinctIcon(fresh, "a", 1), "--no-refresh"},
                                {"set-icon", apps[1].path, distinctIcon(fresh, "b", 2), "--no-refresh"},
                                {"set-icon", apps[1].path, distinctIcon(fresh, "c", 3), "--appearance",
                                 "dark", "--no-refresh"}});
        for (const auto& result : results)
            ASSERT_EQ(result.status, 0) << result.err;

        auto dock = readDock(fresh);
        auto current = dock.view()["persistent-apps"];
        // Three tiles: a swap must replace a tile, never add one or drop one.
        ASSERT_EQ(current.size(), 3u) << before;
        auto records = systemProxyRecords(fresh);
        for (size_t i = 0; i < apps.size(); ++i) {
            // The tile's file URL is turned into a path without its trailing slash before it is
            // compared with the proxy path.
            auto url = current.at(i)["tile-data"]["file-data"]["_CFURLString"].string().value_or("");
            EXPECT_EQ(platform::droppingTrailingSlash(platform::filePathOfURL(url).value_or("")),
                      apps[i].proxy)
                << "round " << round << ": " << url;
            ASSERT_TRUE(records.contains(apps[i].path)) << "round " << round << ": lost " << apps[i].path;
            // The record keeps the tile it replaced, whichever run swapped it.
            const auto& record = records.at(apps[i].path);
            ASSERT_TRUE(record.contains("originalDockEntry")) << apps[i].path;
            // originalDockEntry is Base64 text of a property list. After decoding and parsing, its
            // label must be the application's own name, not the proxy's.
            auto bytes = core::decodeBase64(record.at("originalDockEntry").get<std::string>()).bytes;
            ASSERT_TRUE(bytes);
            auto tile = platform::parsePropertyList(*bytes);
            ASSERT_TRUE(tile);
            EXPECT_EQ(tile->view()["tile-data"]["file-label"].string(), names[i].first);
        }
        // One record per application, even though Photos was changed twice. The cache holds one
        // entry per application, two in all.
        EXPECT_EQ(records.size(), apps.size());
        EXPECT_EQ(iconCacheDocument(fresh)->size(), apps.size());
    }
}

// A run is kept alive inside its helper and then killed. A second run for the same bundle
// meanwhile gives up after the wait it is allowed, and once the helper ends the next run goes
// through.
TEST_F(ConcurrentRuns, AKilledRunLeavesNoLockBehind) {
    std::string notes = sandbox.addApp({.name = "Notes"});
    std::string first = distinctIcon(sandbox, "first", 1), second = distinctIcon(sandbox, "second", 2);
    // helper.block holds the first icon's path, so the holder's helper loops until the file is
    // removed. The second icon does not match, so the later runs' helpers do not block.
    sandbox.writeFile(sandbox.bin() + "/helper.block", first);
    BackgroundProcess holder(sandbox, {mivoraBinary(), "set-icon", notes, first, "--no-refresh"});
    // helper.running shows the holder has reached its helper. From here it holds the bundle's
    // turn.
    ASSERT_TRUE(waitForFile(sandbox.tmp() + "/helper.running", 20));

    // While it lives, another run for the same application waits its turn, and gives up.
    sandbox.environment["MIVORA_LOCK_WAIT_SECONDS"] = "0.2";
    // The waited run names the bundle path itself as the busy store.
    auto waited = sandbox.run({"set-icon", notes, second, "--no-refresh"});
    EXPECT_EQ(waited.status, 1);
    EXPECT_EQ(waited.err, busyError(notes, "0.2"));

    // Killed, it holds the turn no longer once its helper has ended.
    holder.kill();
    platform::removeItem(sandbox.bin() + "/helper.block");
    // Without the variable, the next run waits for as long as the program's default allows. The 10
    // s bound below shows that the turn was free, not merely outwaited.
    sandbox.environment.erase("MIVORA_LOCK_WAIT_SECONDS");
    auto start = std::chrono::steady_clock::now();
    auto next = sandbox.run({"set-icon", notes, second, "--no-refresh"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    auto cache = iconCacheDocument(sandbox);
    ASSERT_TRUE(cache && cache->contains(notes));
    EXPECT_EQ(slotImage(sandbox, cache->at(notes), "iconFileName"), sandbox.readFile(second));
    EXPECT_EQ(sandbox.readFile(notes + "/applied"), second);
}

// Each store's folder is locked in turn while a run that needs that store is started. The run must
// fail within its 0.3 s wait, name the store, and leave every file, the bundle, the proxy and the
// images untouched.
TEST_F(ConcurrentRuns, AStoreKeptBusyEndsTheRunNamingItAndChangesNothing) {
    std::string notes = sandbox.addApp({.name = "Notes"});
    std::string icon = distinctIcon(sandbox, "icon", 1);
    PinnedSystemApp maps = addPinnedSystemApp(sandbox, "Maps", "com.apple.Maps");
    writeIconCache(sandbox,
                   {{.appPath = "/Applications/Other.app", .appName = "Other", .iconFileName = "O.png"}});
    writeCollection(
        sandbox, "naruto",
        manifestDocument("naruto", "Naruto", {{.key = "safari", .appName = "Safari", .status = "done"}}));
    std::string collection = collectionFolder(sandbox, "naruto");
    std::string config = sandbox.tmp() + "/config.json";
    sandbox.writeFile(config, ConfigDocument{}.text());
    std::string configFolder = appSupport() + "/config";
    platform::createDirectories(configFolder);
    // Every case's run may wait 0.3 s, which busyError repeats below.
    sandbox.environment["MIVORA_LOCK_WAIT_SECONDS"] = "0.3";

    // Each case names the folder to lock, the store the error must name, and the arguments of the
    // run.
    struct Case {
        const char* name;
        std::string locked; // the folder that another run holds
        std::string store;  // named by the error
        std::vector<std::string> arguments;
    } cases[] = {
        {"icon cache", appSupport(), iconCacheFile(sandbox), {"set-icon", notes, icon, "--no-refresh"}},
        {"preferences",
         sandbox.homePath("Library/Preferences"),
         sandbox.homePath("Library/Preferences/com.quartelmisko.Mivora.plist"),
         {"set-icon", maps.path, icon, "--no-refresh"}},
        {"manifest",
         collection,
         collection + "/manifest.json",
         {"collections", "mark", "naruto", "safari", "--status", "rejected"}},
        {"manifest, for publish",
         collection,
         collection + "/manifest.json",
         {"collections", "publish", "naruto"}},
        {"staged import", configFolder, configFolder + "/imported_config.json", {"import", config}},
    };
    for (const auto& c : cases) {
        // A snapshot of four stores before the run. A file that does not exist is kept as nothing,
        // so it must still not exist afterwards.
        std::map<std::string, std::optional<std::string>> before;
        for (const auto& path : {iconCacheFile(sandbox), dockPreferencesPath(sandbox),
                                 collection + "/manifest.json", configFolder + "/imported_config.json"})
            before[path] = sandbox.readFile(path);

        // The lock is held only for this iteration and is released before the next case's
        // snapshot.
        HeldLock held(c.locked);
        auto start = std::chrono::steady_clock::now();
        auto result = sandbox.run(c.arguments);
        EXPECT_EQ(result.status, 1) << c.name;
        // Only the end of the error is fixed, so a run may print other lines before the busy
        // message.
        EXPECT_TRUE(result.err.ends_with(busyError(c.store, "0.3"))) << c.name << ": " << result.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;

        for (const auto& [path, bytes] : before)
            EXPECT_EQ(sandbox.readFile(path), bytes) << c.name << ": " << path;
        // No helper ran, so no bundle was changed. No proxy folder was made and no cached image
        // was written, in any case.
        EXPECT_FALSE(platform::fileExists(sandbox.tmp() + "/helper.running")) << c.name;
        EXPECT_FALSE(platform::fileExists(maps.proxyFolder)) << c.name;
        EXPECT_EQ(cachedImageNames(sandbox), std::vector<std::string>{}) << c.name;
    }
}

// How the icon cache file is stored, and whether a write must keep it aside first.
TEST_F(ConcurrentRuns, AnIconCacheThatDoesNotDecodeIsKeptAsideBeforeItIsReplaced) {
    std::string notes = sandbox.addApp({.name = "Notes"});
    std::string icon = distinctIcon(sandbox, "icon", 1);
    core::Json good =
        iconCacheJson({{.appPath = "/Applications/Good.app", .appName = "Good", .iconFileName = "G.png"}});
    // A copy of the good document plus one entry whose timestamp is text. This case checks that
    // one badly typed entry counts as a file that does not decode, so the good entry is not
    // carried over.
    core::Json badlyTyped = good;
    badlyTyped["/Applications/Bad.app"] = {{"appPath", "/Applications/Bad.app"},
                                           {"iconFileName", "B.png"},
                                           {"appName", "Bad"},
                                           {"timestamp", "yesterday"}};
    // The preference copy holds a different entry, Pref, so the test can see whether the new file
    // was built from it.
    core::Json fallback =
        iconCacheJson({{.appPath = "/Applications/Pref.app", .appName = "Pref", .iconFileName = "P.png"}});

    struct Case {
        const char* name;
        std::string bytes;
        bool preferenceCopy;              // the desktop application holds its own copy
        std::vector<std::string> entries; // what the new file holds
    } cases[] = {
        {"one badly typed entry", badlyTyped.dump(), false, {notes}},
        {"not JSON", "{\"/Applications/Good.app\": {", false, {notes}},
        {"a JSON array", "[]", false, {notes}},
        {"not UTF-8", "\xff\xfe{}", true, {"/Applications/Pref.app", notes}},
    };
    for (const auto& c : cases) {
        platform::removeItemQuietly(appSupport());
        platform::removeItemQuietly(sandbox.homePath("Library/Preferences/com.quartelmisko.Mivora.plist"));
        // Only the "not UTF-8" case writes the preference copy; the other cases must start without
        // one.
        if (c.preferenceCopy) writeAppDefaults(sandbox, {{"com.mivora.cachedIcons", fallback.dump()}});
        sandbox.writeFile(iconCacheFile(sandbox), c.bytes);

        // Each case must still succeed: a cache file that cannot be decoded does not stop the run.
        auto result = sandbox.run({"set-icon", notes, icon, "--no-refresh"});
        ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;

        // Exactly one file is kept aside, under the unreadable- prefix, and it holds the original
        // bytes unchanged.
        auto kept = namesStartingWith(appSupport(), "icon-cache.json.unreadable-");
        ASSERT_EQ(kept.size(), 1u) << c.name;
        EXPECT_EQ(sandbox.readFile(appSupport() + "/" + kept[0]), c.bytes) << c.name;
        auto cache = iconCacheDocument(sandbox);
        ASSERT_TRUE(cache) << c.name;
        std::vector<std::string> keys;
        for (const auto& [key, value] : cache->items())
            keys.push_back(key);
        // Keys are sorted so the comparison does not depend on the object's order; each expected
        // vector is written in sorted order. Only the case with a preference copy keeps an entry
        // from before, Pref's.
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, c.entries) << c.name;
    }

    // A decodable file is simply rewritten: nothing is kept aside.
    platform::removeItemQuietly(appSupport());
    sandbox.writeFile(iconCacheFile(sandbox), good.dump());
    ASSERT_EQ(sandbox.run({"set-icon", notes, icon, "--no-refresh"}).status, 0);
    EXPECT_EQ(namesStartingWith(appSupport(), "icon-cache.json.unreadable-"), std::vector<std::string>{});
    // Good plus Notes: the decodable file was read and extended, not started afresh.
    EXPECT_EQ(iconCacheDocument(sandbox)->size(), 2u);
}

// A cache file the run may not read must make set-icon fail before it changes anything. A run that
// only lists icons still succeeds.
TEST_F(ConcurrentRuns, AnIconCacheWeCannotReadIsNeverReplaced) {
    std::string notes = sandbox.addApp({.name = "Notes"});
    std::string icon = distinctIcon(sandbox, "icon", 1);
    writeIconCache(sandbox,
                   {{.appPath = "/Applications/Other.app", .appName = "Other", .iconFileName = "O.png"}});
    const std::string file = iconCacheFile(sandbox);
    const std::string bytes = *sandbox.readFile(file);

    // Owned by another user: as root, the sandbox goes to "nobody" and the cache stays root's.
    std::vector<std::string> prefix;
    // As root, the run could read the file whatever its mode bits say, so the run is made to run
    // as another user instead of only changing the mode.
    if (::geteuid() == 0) {
        if (!platform::fileExists("/usr/bin/setpriv"))
            GTEST_SKIP() << "setpriv is needed to run as another user";
        // The whole sandbox goes to 65534 so that run can use everything else. lchown changes
        // links themselves rather than what they point to.
        for (const auto& item : std::filesystem::recursive_directory_iterator(sandbox.dir()))
            ASSERT_EQ(::lchown(item.path().c_str(), 65534, 65534), 0) << item.path();
        ASSERT_EQ(::chown(sandbox.dir().c_str(), 65534, 65534), 0);
        // The cache file alone goes back to root with mode 0600, so 65534 cannot read it.
        ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    } else {
        // Not root: mode 0 is enough to make the file unreadable for the run.
        ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    }
    // Runs the program directly, with the setpriv prefix when there is one, so every run below has
    // the same user.
    auto run = [&](std::vector<std::string> arguments) {
        std::vector<std::string> argv = prefix;
        argv.push_back(mivoraBinary());
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return sandbox.runProgram(argv);
    };

    auto result = run({"set-icon", notes, icon, "--no-refresh"});
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(result.err,
              "Error: Cannot read " + file +
                  ": Permission denied; the icon cache was left as it is and nothing was changed\n");
    EXPECT_FALSE(platform::fileExists(sandbox.tmp() + "/helper.running")) << "the bundle was not touched";
    EXPECT_EQ(cachedImageNames(sandbox), std::vector<std::string>{});

    // A run that only reads still reads it as empty.
    auto listed = run({"list", "--icons"});
    // The list run has the same unreadable file yet succeeds, reading the cache as empty.
    EXPECT_EQ(listed.status, 0) << listed.err;

    // Restores the mode so the test process can read the file when it is not root.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(sandbox.readFile(file), bytes);
    // The only name starting with icon-cache.json is the file itself: nothing was kept aside and
    // no new file was made.
    EXPECT_EQ(namesStartingWith(appSupport(), "icon-cache.json"),
              std::vector<std::string>{"icon-cache.json"});
}

// helper.sh for the turn tests: does its work (the icon's path in
// <target>/applied, or removes it), logs "<target> <icon>" to tmp/helper.calls
// and, when it is the first helper of the test and bin/hold exists, then waits
// until bin/hold is gone: its run is held between its helper and its writes.
void installHoldingHelper(const Sandbox& sandbox) {
    // mkdir of tmp/first succeeds for one process only, so after each hold() exactly one helper
    // claims the first place and waits. The helper does its work and logs the call before waiting,
    // so applied and helper.calls already show the held run.
    const std::string tmp = sandbox.tmp(), hold = sandbox.bin() + "/hold";
    sandbox.writeScript(helperIn(sandbox), "target=\"$2\"; icon=\"$3\"\n"
                                           "if [ \"$icon\" = --remove ]; then rm -f \"$target/applied\"\n"
                                           "else printf '%s' \"$icon\" > \"$target/applied\"; fi\n"
                                           "echo \"$target $icon\" >> '" +
                                               tmp +
                                               "/helper.calls'\n"
                                               "if mkdir '" +
                                               tmp + "/first' 2>/dev/null && [ -e '" + hold +
                                               "' ]; then\n"
                                               "  : > '" +
                                               tmp + "/helper.running'\n  while [ -e '" + hold +
                                               "' ]; do sleep 0.02; done\nfi\n");
}

// The bytes of the icon a bundle shows under the holding helper; nothing when it has none.
std::optional<std::string> shownIcon(const Sandbox& sandbox, const std::string& bundle) {
    // Follows the path stored in applied and returns the bytes of that file. It returns nothing
    // when applied is missing.
    auto icon = sandbox.readFile(bundle + "/applied");
    return icon ? sandbox.readFile(*icon) : std::nullopt;
}

class ApplicationTurns : public ::testing::Test {
protected:
    void SetUp() override {
        prepareIconCommands(sandbox, false);
        installHoldingHelper(sandbox);
    }
    // Holds the first helper of the next runs until release().
    void hold() {
        // Clearing first lets a new helper claim the first place. Clearing helper.running makes
        // waitForFile wait for the new holder, not see the old one's marker.
        platform::removeItemQuietly(sandbox.tmp() + "/first");
        platform::removeItemQuietly(sandbox.tmp() + "/helper.running");
        platform::removeItemQuietly(sandbox.tmp() + "/helper.calls");
        sandbox.writeFile(sandbox.bin() + "/hold", "");
    }
    // Once hold is gone, the waiting helper's loop ends and its run goes on to its writes.
    void release() { platform::removeItem(sandbox.bin() + "/hold"); }
    std::string appSupport() const {
        return sandbox.homePath("Library/Application Support/com.quartelmisko.Mivora");
    }
    std::vector<std::string> helperCalls() const {
        std::vector<std::string> calls;
        std::string text = sandbox.readFile(sandbox.tmp() + "/helper.calls").value_or("");
        // Splits the log at newlines. A last line without a newline is not returned.
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            calls.push_back(text.substr(start, end - start));
        return calls;
    }

    Sandbox sandbox;
};

// For each case, one run is held after its helper while the other run for the same bundle is
// started. The second run must wait for its turn, and both must succeed, with the cache and the
// bundle agreeing as the last run left them.
TEST_F(ApplicationTurns, RestoreTakesItsTurnWithSetIconAndRemoveIcon) {
    std::string notes = sandbox.addApp({.name = "Notes"});
    struct Case {
        const char* name;
        bool restoreFirst;
        bool setIcon; // the other run: set-icon, else remove-icon
        const char* restoreOutput;
    } cases[] = {
        {"set-icon held after its helper, then restore", false, true,
         "  ✓ Notes\n\n1 restored, 0 failed, 0 skipped\n"},
        {"remove-icon held after its helper, then restore", false, false,
         "  ⊘ Notes — no longer cached\n\n0 restored, 0 failed, 1 skipped\n"},
        {"restore held after its helper, then set-icon", true, true,
         "  ✓ Notes\n\n1 restored, 0 failed, 0 skipped\n"},
        {"restore held after its helper, then remove-icon", true, false,
         "  ✓ Notes\n\n1 restored, 0 failed, 0 skipped\n"},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::removeItemQuietly(cachedImagesFolder(sandbox));
        platform::removeItemQuietly(notes + "/applied");
        std::vector<FixtureCacheEntry> entries = {
            {.appPath = notes, .appName = "Notes", .iconFileName = "OLD.png"}};
        writeIconCache(sandbox, entries);
        writeCachedImages(sandbox, entries);
        std::string fresh = distinctIcon(sandbox, "fresh-" + std::to_string(serial), serial);
        ++serial;
        std::vector<std::string> other =
            c.setIcon ? std::vector<std::string>{"set-icon", notes, fresh, "--no-refresh"}
                      : std::vector<std::string>{"remove-icon", notes, "--no-refresh"};
        std::vector<std::string> restore = {"restore", "Notes", "--verbose"};

        hold();
        // The first run claims the held place: its helper runs, logs, and waits for release().
        auto first = startRun(sandbox, c.restoreFirst ? restore : other);
        ASSERT_TRUE(waitForFile(sandbox.tmp() + "/helper.running", 20));
        auto second = startRun(sandbox, c.restoreFirst ? other : restore);
        // The second run waits for the application's turn: it has not reached its helper.
        ASSERT_TRUE(processesHoldFilesIn(appSupport() + "/locks", 2, 20));
        EXPECT_TRUE(stillRunning(second));
        // Only the held run's helper has been called: the second run has not reached its helper.
        EXPECT_EQ(helperCalls().size(), 1u);
        release();
        RunResult firstResult = first.get(), secondResult = second.get();
        // Sorts the two results by role, whatever order the runs had.
        const RunResult& restored = c.restoreFirst ? firstResult : secondResult;
        const RunResult& changed = c.restoreFirst ? secondResult : firstResult;
        ASSERT_EQ(restored.status, 0) << restored.err;
        ASSERT_EQ(changed.status, 0) << changed.err;
        EXPECT_EQ(restored.out, c.restoreOutput);
        EXPECT_EQ(changed.out, c.setIcon ? "✓ Applied light icon to Notes\n"
                                         : "✓ Default icon restored for Notes\n  Cleared Mivora cache\n");

        // The bundle shows what the cache names, as the run that went last left them.
        auto cache = iconCacheDocument(sandbox);
        ASSERT_TRUE(cache);
        // After set-icon, whichever order, the fresh icon is cached and shown. When restore goes
        // second, it re-applies the entry as set-icon left it.
        if (c.setIcon) {
            ASSERT_TRUE(cache->contains(notes));
            EXPECT_EQ(slotImage(sandbox, cache->at(notes), "iconFileName"), sandbox.readFile(fresh));
            EXPECT_EQ(shownIcon(sandbox, notes), sandbox.readFile(fresh));
        } else {
            // After remove-icon, no entry remains and the bundle has no applied icon. This
            // includes the case where restore applied the old icon first.
            EXPECT_FALSE(cache->contains(notes));
            EXPECT_FALSE(platform::fileExists(notes + "/applied")) << "a custom icon with no entry";
        }
    }
}

// escape-jail must wait behind a held set-icon for the same bundle. When it runs, its helper gets
// the bundle's own icon file.
TEST_F(ApplicationTurns, EscapeJailWaitsForTheApplicationsTurn) {
    // CFBundleIconFile names AppIcon, and the matching .icns file is written so escape-jail has an
    // icon inside the bundle to use.
    std::string notes = sandbox.addApp({.name = "Notes", .extraStrings = {{"CFBundleIconFile", "AppIcon"}}});
    sandbox.writeFile(notes + "/Contents/Resources/AppIcon.icns", "icns");
    hold();
    auto held = startRun(sandbox, {"set-icon", notes, distinctIcon(sandbox, "set", 1), "--no-refresh"});
    ASSERT_TRUE(waitForFile(sandbox.tmp() + "/helper.running", 20));
    auto escape = startRun(sandbox, {"escape-jail", notes});
    // Checked right after the start, before release: escape-jail has not finished and its helper
    // has not run.
    EXPECT_TRUE(stillRunning(escape));
    EXPECT_EQ(helperCalls().size(), 1u);
    release();
    EXPECT_EQ(held.get().status, 0);
    auto result = escape.get();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "✓ Escaped squircle jail for Notes\n");
    // The last helper call belongs to escape-jail and applies the bundle's own .icns path.
    EXPECT_EQ(helperCalls().back(), notes + " " + notes + "/Contents/Resources/AppIcon.icns");
}

// While a run holds its turn, the bundle at the same path is replaced by a new bundle. A run
// started for that path must still wait for the held run.
TEST_F(ApplicationTurns, ABundleReplacedWhileItsTurnIsHeldStillKeepsTheNextRunWaiting) {
    std::string notes = sandbox.addApp({.name = "Notes"});
    std::string first = distinctIcon(sandbox, "first", 1), second = distinctIcon(sandbox, "second", 2);
    hold();
    auto held = startRun(sandbox, {"set-icon", notes, first, "--no-refresh"});
    ASSERT_TRUE(waitForFile(sandbox.tmp() + "/helper.running", 20));

    // An update moves a new bundle into place.
    std::string update = sandbox.addApp({.name = "Notes", .folder = sandbox.dir() + "/update"});
    ASSERT_EQ(::rename(notes.c_str(), (notes + ".old").c_str()), 0);
    ASSERT_EQ(::rename(update.c_str(), notes.c_str()), 0);

    auto next = startRun(sandbox, {"set-icon", notes, second, "--no-refresh"});
    // Waits even though the bundle at the path is not the one the held run began with.
    EXPECT_TRUE(stillRunning(next));
    EXPECT_EQ(helperCalls().size(), 1u);
    release();
    for (auto* run : {&held, &next}) {
        auto result = run->get();
        ASSERT_EQ(result.status, 0) << result.err;
    }
    auto cache = iconCacheDocument(sandbox);
    ASSERT_TRUE(cache && cache->contains(notes));
    // The second run went last, so its icon is cached and shown on the new bundle.
    EXPECT_EQ(slotImage(sandbox, cache->at(notes), "iconFileName"), sandbox.readFile(second));
    EXPECT_EQ(shownIcon(sandbox, notes), sandbox.readFile(second));
    // Nothing is left of the turns.
    EXPECT_EQ(platform::listDirectory(appSupport() + "/locks"), std::vector<std::string>{});
}

// While an add waits for a locked collection folder, the folder is replaced by another copy. The
// add must land in the copy now in place and leave the replaced copy exactly as it was.
TEST_F(ApplicationTurns, ACollectionFolderReplacedWhileAddWaitsGetsTheEntryAndItsIcon) {
    writeCollection(
        sandbox, "naruto",
        manifestDocument("naruto", "Naruto", {{.key = "kept", .appName = "Kept", .status = "done"}}));
    const std::string folder = collectionFolder(sandbox, "naruto"), aside = folder + ".old";
    std::string oldManifest = *sandbox.readFile(folder + "/manifest.json");
    // Optional so the future can be made inside the lock's scope and still be used after the lock
    // is released.
    std::optional<std::future<RunResult>> add;
    {
        HeldLock held(folder);
        add = startRun(sandbox, {"collections", "add", "naruto", "Cool App", distinctIcon(sandbox, "cool", 1),
                                 "--force", "--json"});
        // The run writes its files ahead of its turn, beside where they go, and waits.
        auto writtenAhead = [&] {
            for (const char* sub : {"/icons", "/raw"}) {
                const auto names = platform::listDirectory(folder + sub).value_or(std::vector<std::string>{});
                if (std::none_of(names.begin(), names.end(),
                                 [](const std::string& name) { return name.starts_with(".cool-app.png."); }))
                    return false;
            }
            return true;
        };
        // Polls every 5 ms for up to 2000 tries, about 10 s.
        for (int i = 0; i < 2000 && !writtenAhead(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(writtenAhead());
        EXPECT_TRUE(stillRunning(*add));
        // Another copy of the collection takes its place, as a sync tool would put it.
        ASSERT_EQ(::rename(folder.c_str(), aside.c_str()), 0);
        writeCollection(sandbox, "naruto",
                        manifestDocument("naruto", "Naruto", {{.key = "synced", .appName = "Synced"}}));
    }
    auto result = add->get();
    ASSERT_EQ(result.status, 0) << result.err;
    auto icons = readManifest(sandbox, "naruto").at("icons");
    // The manifest holds the added entry and the synced one, not "kept", so the add changed the
    // manifest it found after its turn.
    EXPECT_EQ(keysOf(icons), (std::vector<std::string>{"cool-app", "synced"}));
    EXPECT_EQ(icons.at("cool-app").at("status"), "done");
    // --json output reports where the icon went, in the folder now in place.
    EXPECT_EQ(core::Json::parse(result.out).at("iconPath"), folder + "/icons/cool-app.png");
    EXPECT_TRUE(platform::fileExists(folder + "/icons/cool-app.png"));
    EXPECT_TRUE(platform::fileExists(folder + "/raw/cool-app.png"));
    // The copy that was replaced is as it was: no staged file that no entry
    // names, and nothing of what was written ahead into it.
    EXPECT_EQ(sandbox.readFile(aside + "/manifest.json"), oldManifest);
    EXPECT_EQ(platform::listDirectory(aside + "/icons"), std::vector<std::string>{});
    EXPECT_EQ(platform::listDirectory(aside + "/raw"), std::vector<std::string>{});
}

// A file system that refuses locks (the preloaded library makes every flock
// fail with the given errno): the commands go on without them, and leave no
// lock file. Any other failure still stops the run.
TEST_F(ApplicationTurns, WhereTheFileSystemRefusesLocksCommandsGoOnWithout) {
    std::string notes = sandbox.addApp({.name = "Notes"});
    PinnedSystemApp maps = addPinnedSystemApp(sandbox, "Maps", "com.apple.Maps");
    writeCollection(sandbox, "naruto", manifestDocument("naruto", "Naruto", {}));
    // MIVORA_REFUSING_FLOCK names the library that makes flock fail.
    sandbox.environment["LD_PRELOAD"] = MIVORA_REFUSING_FLOCK;
    // No hold file exists, so no helper waits in this test.
    platform::removeItemQuietly(sandbox.bin() + "/hold");
    struct Case {
        const char* name;
        int error;
    } refusals[] = {{"ENOLCK", ENOLCK}, {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOSYS", ENOSYS}, {"EINVAL", EINVAL}};
    int serial = 0;
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        sandbox.environment["MIVORA_TEST_FLOCK_ERRNO"] = std::to_string(c.error);
        std::string icon = distinctIcon(sandbox, std::string("icon-") + c.name, ++serial);
        // Every set is undone by a matching remove, and the add is followed by a mark. So a full
        // pass ends with an empty cache, no proxy, no records and the entry marked rejected.
        for (const auto& arguments : std::vector<std::vector<std::string>>{
                 {"set-icon", notes, icon, "--no-refresh"},
                 {"restore", "Notes"},
                 {"set-icon", maps.path, icon, "--no-refresh"},
                 {"collections", "add", "naruto", "Cool App", icon, "--force"},
                 {"collections", "mark", "naruto", "cool-app", "--status", "rejected"},
                 {"remove-icon", maps.path, "--no-refresh"},
                 {"remove-icon", notes, "--no-refresh"}}) {
            auto result = sandbox.run(arguments);
            EXPECT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
        }
        // Because the sequence ends with both removals, the cache is an empty object, not missing.
        EXPECT_EQ(iconCacheDocument(sandbox), core::Json::object());
        EXPECT_FALSE(platform::fileExists(maps.proxy));
        EXPECT_EQ(systemProxyRecords(sandbox), core::Json::object());
        EXPECT_EQ(readManifest(sandbox, "naruto").at("icons").at("cool-app").at("status"), "rejected");
        // No lock file is left behind in the locks folder.
        EXPECT_EQ(platform::listDirectory(appSupport() + "/locks"), std::vector<std::string>{});
    }

    // The log is cleared so the check below sees only the EIO run.
    platform::removeItemQuietly(sandbox.tmp() + "/helper.calls");
    // EIO is not in the refusal list, so the run must stop with an error before any helper call.
    sandbox.environment["MIVORA_TEST_FLOCK_ERRNO"] = std::to_string(EIO);
    auto failed = sandbox.run({"set-icon", notes, distinctIcon(sandbox, "eio", ++serial), "--no-refresh"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Error: Cannot lock " + notes + ": Input/output error\n");
    EXPECT_EQ(helperCalls(), std::vector<std::string>{}) << "the bundle was not touched";
}

// A store kept busy after the helper has changed the bundle: the error says
// what the helper did and why the store was not changed, never that nothing was.
TEST_F(ApplicationTurns, AStoreBusyAfterTheHelperRanSaysWhatIsOnTheBundle) {
    // In each case, the helper has already changed the bundle when the run finds the icon cache
    // busy. The error must say what is now on the bundle, the cache must stay as it was, and the
    // bundle keeps the helper's change.
    std::string notes = sandbox.addApp({.name = "Notes"});
    sandbox.environment["MIVORA_LOCK_WAIT_SECONDS"] = "0.3";
    // The part of each message that names the cache and the 0.3 s wait.
    std::string busy =
        iconCacheFile(sandbox) + " is in use by another mivora process and stayed busy for 0.3 s";
    struct Case {
        const char* name;
        bool dark;
        std::vector<std::string> arguments;
        std::string error;
        bool showsIcon; // what the bundle shows afterwards: the new light icon, or none
    } cases[] = {
        {"set-icon",
         false,
         {"set-icon", notes, "ICON", "--no-refresh"},
         "The light icon is on Notes but could not be cached: " + busy,
         true},
        {"remove-icon",
         false,
         {"remove-icon", notes, "--no-refresh"},
         "The default icon is back on Notes, but its cached icons could not be cleared: " + busy +
             ". Run remove-icon again to clear them.",
         false},
        {"remove-dark-icon",
         true,
         {"remove-dark-icon", notes},
         "The light icon is back on Notes, but its dark variant could not be removed from the cache: " +
             busy + ". Run remove-dark-icon again to remove it.",
         true},
    };
    int serial = 0;
    // Taken by value because the set-icon case's arguments are changed below.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        setDarkAppearance(sandbox, c.dark);
        platform::removeItemQuietly(cachedImagesFolder(sandbox));
        std::vector<FixtureCacheEntry> entries = {
            {.appPath = notes, .appName = "Notes", .iconFileName = "L.png", .darkIconFileName = "D.png"}};
        writeIconCache(sandbox, entries);
        writeCachedImages(sandbox, entries);
        // The cache bytes before the run. They must be identical afterwards.
        std::string before = *sandbox.readFile(iconCacheFile(sandbox));
        // The light image the bundle shows afterwards defaults to the cached L.png. In the dark
        // case, remove-dark-icon puts that light image back.
        std::string light = cachedImage(sandbox, "L.png");
        // Only set-icon uses the ICON placeholder. It becomes a new icon, which is then the light
        // icon expected on the bundle.
        if (c.arguments[0] == "set-icon") light = c.arguments[2] = distinctIcon(sandbox, "busy", ++serial);

        // The run is held after its helper has changed the bundle and before it writes the cache.
        hold();
        auto run = startRun(sandbox, c.arguments);
        ASSERT_TRUE(waitForFile(sandbox.tmp() + "/helper.running", 20));
        {
            // The cache folder is locked before release(), so the run's cache write finds it busy
            // for the whole 0.3 s.
            HeldLock cacheLock(appSupport());
            release();
            auto result = run.get();
            EXPECT_EQ(result.status, 1);
            // Nothing goes to standard output: the only report is the error text.
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "Error: " + c.error + "\n");
        }
        EXPECT_EQ(sandbox.readFile(iconCacheFile(sandbox)), before);
        // set-icon and remove-dark-icon leave a light icon on the bundle; remove-icon leaves none.
        EXPECT_EQ(shownIcon(sandbox, notes), c.showsIcon ? sandbox.readFile(light) : std::nullopt);
    }
}

} // namespace
} // namespace mivora::testing
