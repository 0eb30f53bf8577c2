// restore: cached icons put back through a recording sudo and helper, the
// image chosen by the appearance of the moment, a batch that goes on past
// entries it cannot restore, each entry restored as the one listed under its
// key, and the cache read once, again only when another run has replaced it.
#include "core/json_tree.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "support/icon_cache_fixture.h"
#include "support/icon_fixtures.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

namespace mivora::testing {
namespace {

using Calls = std::vector<std::vector<std::string>>;

class Restore : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.installFakeSudo();
        sandbox.installHelperFiles();
    }

    // An entry for an existing bundle whose cached image exists too.
    FixtureCacheEntry entry(const std::string& name, std::optional<std::string> dark = {},
                            const std::string& folder = "") const {
        // addApp makes a real bundle, optionally under folder; its path is the entry's appPath.
        std::string path = sandbox.addApp({.name = name, .folder = folder});
        // Every entry's light image is "<name>-light.png"; a dark image is named only when given.
        return {
            .appPath = path, .appName = name, .iconFileName = name + "-light.png", .darkIconFileName = dark};
    }

    // Writes both the cache listing and the image files, so every stored entry is restorable
    // unless a test removes something.
    void store(const std::vector<FixtureCacheEntry>& entries) const {
        writeIconCache(sandbox, entries);
        writeCachedImages(sandbox, entries);
    }

    // The argument list the helper should log for one restore: the fileicon program, the bundle
    // path, and the cached image path.
    std::vector<std::string> helperCall(const std::string& appPath, const std::string& image) const {
        return {sandbox.rootPath("/usr/local/lib/mivora/fileicon"), appPath, cachedImage(sandbox, image)};
    }

    // The logs append across runs, so tests that run restore repeatedly clear them first to
    // compare one run's calls.
    void clearLogs() const {
        platform::removeItemQuietly(sandbox.tmp() + "/sudo.log");
        platform::removeItemQuietly(sandbox.tmp() + "/helper.log");
    }

    Sandbox sandbox;
};

// Every case leaves nothing restorable, including an entry missing its name. The run reports that
// with status 0 even in a sandbox without helper files and with a target that matches nothing, so
// the empty check comes before both.
TEST_F(Restore, NothingCachedIsReportedBeforeTheHelperFilesAreLookedFor) {
    struct Case {
        std::string name;
        std::optional<std::string> cacheFile;
    };
    for (const auto& c :
         std::vector<Case>{{"no cache file", std::nullopt},
                           {"an empty cache", "{}"},
                           {"a cache file that is not JSON", "{\"/A.app\": "},
                           {"an entry without its name", R"({"/A.app":{"appPath":"/A.app",)"
                                                         R"("iconFileName":"a.png","timestamp":1}})"}}) {
        Sandbox bare; // no helper files at all
        bare.installFakeSudo();
        if (c.cacheFile) bare.writeFile(iconCacheFile(bare), *c.cacheFile);
        for (const auto& arguments :
             std::vector<std::vector<std::string>>{{"restore"}, {"restore", "zzz", "-d"}}) {
            auto result = bare.run(arguments);
            EXPECT_EQ(result.status, 0) << c.name << result.err;
            EXPECT_EQ(result.out, "No cached icons to restore.\n") << c.name;
            EXPECT_EQ(result.err, "") << c.name;
        }
        // sudo was never invoked in any of the runs.
        EXPECT_TRUE(bare.loggedCalls("sudo.log").empty());
    }
}

// The cache file is not JSON, so the entries come from the defaults copy stored under
// com.mivora.cachedIcons.
TEST_F(Restore, AnUndecodableCacheFileFallsBackToTheDesktopApplicationsCopy) {
    auto notes = entry("Notes");
    writeCachedImages(sandbox, {notes});
    sandbox.writeFile(iconCacheFile(sandbox), "not json");
    writeAppDefaults(sandbox, {{"com.mivora.cachedIcons", iconCacheJson({notes}).dump()}});
    auto result = sandbox.run({"restore"});
    EXPECT_EQ(result.status, 0) << result.err;
    // Without -v only the summary prints, after a blank line.
    EXPECT_EQ(result.out, "\n1 restored, 0 failed, 0 skipped\n");
    EXPECT_EQ(sandbox.loggedCalls("helper.log"), (Calls{helperCall(notes.appPath, "Notes-light.png")}));
    // The unreadable file is left exactly as it was.
    EXPECT_EQ(sandbox.readFile(iconCacheFile(sandbox)), "not json"); // read, never written
}

// Either helper file missing, helper.sh or fileicon, stops the run with status 1. It does so even
// with the target "zzz", so the helper check comes before target matching, which would otherwise
// give a usage error.
TEST_F(Restore, MissingHelperFilesStopTheRunBeforeAnyEntry) {
    auto notes = entry("Notes");
    for (auto [helper, fileicon] : {std::pair{false, true}, std::pair{true, false}}) {
        Sandbox bare;
        bare.installFakeSudo();
        bare.installHelperFiles(helper, fileicon);
        writeIconCache(bare, {notes});
        for (const auto& arguments : std::vector<std::vector<std::string>>{{"restore"}, {"restore", "zzz"}}) {
            auto result = bare.run(arguments);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err,
                      "Error: Helper files not found. Run the Mivora app to complete setup first.\n");
        }
        EXPECT_TRUE(bare.loggedCalls("sudo.log").empty());
    }
}

// A target matches case-insensitively against the name, or else anywhere in the path. Matches are
// restored in name order, as ".APP" shows: Arc, Notion, Tool.
TEST_F(Restore, TargetMatchesTheNameOrElseThePathInAnyCase) {
    auto notion = entry("Notion");
    // Tool lives in a NoteKeeper folder, so its path, not its name, holds "note".
    auto tool = entry("Tool", {}, sandbox.homePath("NoteKeeper"));
    auto arc = entry("Arc");
    store({notion, tool, arc});
    auto notionCall = helperCall(notion.appPath, "Notion-light.png");
    auto toolCall = helperCall(tool.appPath, "Tool-light.png");
    struct Case {
        std::string target;
        Calls calls;
    };
    for (const auto& c : std::vector<Case>{
             {"note", {toolCall}}, // "Notion" does not hold "note"; the path of Tool does
             {"NOTE", {toolCall}},
             {"nOtI", {notionCall}},
             {"notekeeper/TOOL.app", {toolCall}},
             {".APP", {helperCall(arc.appPath, "Arc-light.png"), notionCall, toolCall}},
         }) {
        // Cleared so each target's calls are compared alone.
        clearLogs();
        auto result = sandbox.run({"restore", c.target});
        EXPECT_EQ(result.status, 0) << c.target << result.err;
        // Non-verbose output is just the summary, whose count equals the number of expected helper
        // calls.
        EXPECT_EQ(result.out, "\n" + std::to_string(c.calls.size()) + " restored, 0 failed, 0 skipped\n");
        EXPECT_EQ(sandbox.loggedCalls("helper.log"), c.calls) << c.target;
    }
}

// A target matching neither a name nor a path exits 64, the sysexits usage code. "Notion's" fails
// because no name or path holds the apostrophe.
TEST_F(Restore, ATargetThatMatchesNothingIsAUsageError) {
    store({entry("Notion")});
    for (const std::string target : {"zzz", "Notion's"}) {
        auto result = sandbox.run({"restore", target, "--dry-run"});
        EXPECT_EQ(result.status, 64);
        EXPECT_EQ(result.out, "");
        // rfind from position 0 returns 0 only when err starts with this text, so the usage text
        // may follow.
        EXPECT_EQ(result.err.rfind(
                      "Error: No cached icon found matching '" + target + "'\nUsage: mivora restore", 0),
                  0u)
            << result.err;
    }
    EXPECT_TRUE(sandbox.loggedCalls("sudo.log").empty());
}

// The nullopt case runs first, before any preference exists; setDarkAppearance leaves its file
// behind, so the order of cases matters. Plain, with no dark image, always gets its light one.
TEST_F(Restore, TheDarkImageIsUsedOnlyWhileTheSystemIsDark) {
    auto both = entry("Both", "Both-dark.png");
    auto lightOnly = entry("Plain");
    store({both, lightOnly});
    struct Case {
        std::optional<bool> dark; // nothing: no preference file at all
        std::string bothImage;
    };
    for (const auto& c : std::vector<Case>{
             {std::nullopt, "Both-light.png"}, {false, "Both-light.png"}, {true, "Both-dark.png"}}) {
        clearLogs();
        if (c.dark) setDarkAppearance(sandbox, *c.dark);
        auto result = sandbox.run({"restore"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(
            sandbox.loggedCalls("helper.log"),
            (Calls{helperCall(both.appPath, c.bothImage), helperCall(lightOnly.appPath, "Plain-light.png")}));
    }
}

// The single sudo call carries -n, sudo's non-interactive flag, before helper.sh and the helper's
// own three arguments.
TEST_F(Restore, HelperRunsThroughSudoWithoutAPasswordPrompt) {
    auto notes = entry("Notes");
    store({notes});
    auto result = sandbox.run({"restore"});
    EXPECT_EQ(result.status, 0) << result.err;
    auto sudo = sandbox.loggedCalls("sudo.log");
    ASSERT_EQ(sudo.size(), 1u);
    EXPECT_EQ(sudo[0], (std::vector<std::string>{"-n", sandbox.rootPath("/usr/local/lib/mivora/helper.sh"),
                                                 sandbox.rootPath("/usr/local/lib/mivora/fileicon"),
                                                 notes.appPath, cachedImage(sandbox, "Notes-light.png")}));
}

// One entry of every kind, in a cache whose path order differs from name order.
class RestoreBatch : public Restore {
protected:
    // Folders A, B and C put the paths in the order arc, Zed, Mail, the reverse of byte-wise name
    // order, where capitals sort first: Mail, Zed, arc.
    void SetUp() override {
        Restore::SetUp();
        arc = entry("arc", {}, sandbox.homePath("A"));
        zed = entry("Zed", {}, sandbox.homePath("B"));
        mail = entry("Mail", {}, sandbox.homePath("C"));
        // Gone has an image but no bundle.
        FixtureCacheEntry gone{.appPath = sandbox.rootPath("/Applications/Gone.app"),
                               .appName = "Gone",
                               .iconFileName = "Gone.png"}; // its image is still there
        writeCachedImages(sandbox, {arc, zed, mail, gone});
        // NoImage is listed but never given an image, so Gone and NoImage are the two skips.
        writeIconCache(sandbox, {arc, zed, mail, gone, entry("NoImage")});
    }

    FixtureCacheEntry arc, zed, mail;
};

// Mail, Zed, arc: sorted by name with capitals first, not in path order, and without -v no
// per-entry lines.
TEST_F(RestoreBatch, ProcessesByNameCapitalsFirstAndPrintsOnlyTheSummary) {
    auto result = sandbox.run({"restore"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "\n3 restored, 0 failed, 2 skipped\n");
    EXPECT_EQ(sandbox.loggedCalls("helper.log"),
              (Calls{helperCall(mail.appPath, "Mail-light.png"), helperCall(zed.appPath, "Zed-light.png"),
                     helperCall(arc.appPath, "arc-light.png")}));
}

// The helper fails for Mail alone. Verbose output names each skip and the failure with its exit
// code and stderr, and Zed and arc are still restored afterwards.
TEST_F(RestoreBatch, VerboseNamesEverySkipAndFailureAndTheBatchGoesOn) {
    // This helper refuses one bundle only.
    sandbox.writeScript(sandbox.rootPath("/usr/local/lib/mivora/helper.sh"),
                        "case \"$2\" in */Mail.app) echo 'Mail is locked' >&2; exit 5;; esac\n"
                        "printf '%s\\n' \"$2\" >> \"" +
                            sandbox.tmp() + "/done.log\"\n");
    auto result = sandbox.run({"restore", "-v"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "  ⊘ Gone — app not found at " + sandbox.rootPath("/Applications/Gone.app") +
                              "\n"
                              "  ✗ Mail — Exit code 5: Mail is locked\n"
                              "  ⊘ NoImage — cached icon file missing\n"
                              "  ✓ Zed\n"
                              "  ✓ arc\n"
                              "\n"
                              "2 restored, 1 failed, 2 skipped\n");
    // Only Zed and arc got through, in name order.
    EXPECT_EQ(sandbox.readFile(sandbox.tmp() + "/done.log"), zed.appPath + "\n" + arc.appPath + "\n");
}

// Dry runs list would-be restores, and with verbose the skips too, in name order; the helper never
// runs.
TEST_F(RestoreBatch, DryRunRunsNothingAndCountsWouldBeRestores) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const std::string summary = "\nDry run: 3 icon(s) would be restored, 2 skipped\n";
    const std::string wouldRestore = "  → Would restore Mail\n  → Would restore Zed\n  → Would restore arc\n";
    for (const auto& c : std::vector<Case>{
             {{"restore", "-d"}, wouldRestore + summary},
             {{"restore", "--dry-run", "--verbose"},
              "  ⊘ Gone — app not found at " + sandbox.rootPath("/Applications/Gone.app") +
                  "\n  → Would restore Mail\n  ⊘ NoImage — cached icon file missing\n"
                  "  → Would restore Zed\n  → Would restore arc\n" +
                  summary},
             {{"restore", "-d", "gone"}, "\nDry run: 0 icon(s) would be restored, 1 skipped\n"},
         }) {
        auto result = sandbox.run(c.arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
    // No sudo call in any dry run.
    EXPECT_TRUE(sandbox.loggedCalls("sudo.log").empty());
}

// An apostrophe, double quotes and a literal $HOME in the names reach the helper unchanged, so
// nothing on the way expands or splits them; "bob's" matches the name case-insensitively.
TEST_F(Restore, ApostrophesAndBlanksInPathsReachTheHelperIntact) {
    auto bob = entry("Bob's App", {}, sandbox.homePath("it's here"));
    bob.iconFileName = "Bob's \"light\" $HOME.png";
    store({bob});
    auto result = sandbox.run({"restore", "-v", "bob's"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "  ✓ Bob's App\n\n1 restored, 0 failed, 0 skipped\n");
    EXPECT_EQ(sandbox.loggedCalls("helper.log"), (Calls{helperCall(bob.appPath, bob.iconFileName)}));
}

TEST_F(Restore, EntriesPointingAtMissingOrUnreadableFilesAreReportedAndTheRestRestored) {
    // The helper and icon-program stand-ins really read the image and set the icon.
    Sandbox real;
    real.installFakeSudo();
    std::string folder = real.rootPath("/usr/local/lib/mivora");
    platform::createDirectories(folder);
    platform::createSymbolicLink(folder + "/helper.sh", standinsDirectory() + "/helper.sh");
    platform::createSymbolicLink(folder + "/fileicon", standinsDirectory() + "/fileicon");

    auto app = [&](const std::string& name, const std::string& image) {
        return FixtureCacheEntry{
            .appPath = real.addApp({.name = name}), .appName = name, .iconFileName = image};
    };
    auto good = app("Good", "good.png");
    auto folderImage = app("Folder", "folder.png"); // a folder where the image should be
    auto emptyImage = app("Empty", "empty.png");
    auto dangling = app("Dangling", "dangling.png"); // a link to nothing
    // An image named to lie one level above the cache folder; it exists, but must still count as
    // missing.
    auto outside = app("Outside", "../outside.png"); // a name that leaves the cache folder
    FixtureCacheEntry noApp{.appPath = real.rootPath("/Applications/Deleted.app"),
                            .appName = "Deleted",
                            .iconFileName = "good.png"};
    writeIconCache(real, {good, folderImage, emptyImage, dangling, outside, noApp});
    const std::string png = solidPNG(16, 16, kIconRed);
    real.writeFile(cachedImage(real, "good.png"), png);
    platform::createDirectories(cachedImage(real, "folder.png"));
    real.writeFile(cachedImage(real, "empty.png"), "");
    platform::createSymbolicLink(cachedImage(real, "dangling.png"), real.dir() + "/nowhere.png");
    // The file outside the cache really exists, so the skip comes from where the name points, not
    // from its absence.
    real.writeFile(cachedImage(real, "../outside.png"), "png bytes outside the cache");

    auto result = real.run({"restore", "--verbose"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "  ⊘ Dangling — cached icon file missing\n"
                          "  ⊘ Deleted — app not found at " +
                              noApp.appPath +
                              "\n"
                              "  ✗ Empty — Exit code 1: fileicon: not an image: " +
                              cachedImage(real, "empty.png") +
                              ": empty file\n"
                              "  ✗ Folder — Exit code 1: helper.sh: not an icon file: " +
                              cachedImage(real, "folder.png") +
                              "\n"
                              "  ✓ Good\n"
                              "  ⊘ Outside — cached icon file missing\n"
                              "\n"
                              "1 restored, 2 failed, 3 skipped\n");
    EXPECT_EQ(real.readFile(good.appPath + "/Icon\r"), png);
    // The outside image never reached the bundle.
    EXPECT_FALSE(platform::fileExists(outside.appPath + "/Icon\r"));
    // Three sudo calls: Good, Empty and Folder; skipped entries never reach the helper.
    EXPECT_EQ(real.loggedCalls("sudo.log").size(), 3u);
}

// A cache written elsewhere (by hand, by another tool) may keep an entry under a
// key that is not its path. Each entry is restored as itself, the one listed
// under its key, with its own name and image.
TEST_F(Restore, EachEntryIsRestoredAsTheOneListedUnderItsKey) {
    // E and Notes are real bundles; each case below lists them under different keys.
    const std::string e = sandbox.addApp({.name = "E"});
    const std::string notes = sandbox.addApp({.name = "Notes"});
    // The composed é, one code point.
    const std::string cafe = sandbox.addApp({.name = "Caf\u00e9"}); // composed
    const std::string cafeDecomposed =
        sandbox.rootPath("/Applications/Cafe\u0301.app"); // the same, decomposed
    for (const std::string image : {"E.png", "F.png", "Notes.png", "Notes-slash.png", "Cafe.png"})
        sandbox.writeFile(cachedImage(sandbox, image), "png " + image);
    // A key and path with no bundle behind it.
    const std::string elsewhere = sandbox.rootPath("/Applications/Elsewhere.app"); // names no bundle

    struct Keyed {
        std::string key;
        FixtureCacheEntry entry;
    };
    // Pairs a cache key with an entry whose appPath may differ from that key.
    auto at = [](std::string key, std::string appPath, std::string name, std::string image) {
        return Keyed{
            std::move(key),
            {.appPath = std::move(appPath), .appName = std::move(name), .iconFileName = std::move(image)}};
    };
    struct Case {
        std::string name;
        std::vector<Keyed> cache;
        std::string out;
        Calls calls;
    };
    // Entries under distinct keys are each restored, even on one bundle; a trailing slash makes a
    // distinct key. Canonically equivalent keys collapse into one entry. An entry's own appPath
    // decides which bundle it restores.
    const std::vector<Case> cases = {
        {"two keys whose entries name one application, the second without its image",
         {at(e, e, "E", "E.png"), at(elsewhere, e, "F", "missing.png")},
         "  ✓ E\n  ⊘ F — cached icon file missing\n\n1 restored, 0 failed, 1 skipped\n",
         {helperCall(e, "E.png")}},
        {"two keys whose entries name one application, each with its image",
         {at(e, e, "E", "E.png"), at(elsewhere, e, "F", "F.png")},
         "  ✓ E\n  ✓ F\n\n2 restored, 0 failed, 0 skipped\n",
         {helperCall(e, "E.png"), helperCall(e, "F.png")}},
        {"one application under its path and under its path with a trailing slash",
         {at(notes, notes, "Notes", "Notes.png"),
          at(notes + "/", notes + "/", "Notes Slash", "Notes-slash.png")},
         "  ✓ Notes\n  ✓ Notes Slash\n\n2 restored, 0 failed, 0 skipped\n",
         {helperCall(notes, "Notes.png"), helperCall(notes + "/", "Notes-slash.png")}},
        {"a trailing slash on the key only",
         {at(notes + "/", notes, "Notes", "Notes.png")},
         "  ✓ Notes\n\n1 restored, 0 failed, 0 skipped\n",
         {helperCall(notes, "Notes.png")}},
        {"canonically equivalent keys are one entry",
         {at(cafe, cafe, "Caf\u00e9", "Cafe.png"), at(cafeDecomposed, cafe, "Caf\u00e9", "Cafe.png")},
         "  ✓ Caf\u00e9\n\n1 restored, 0 failed, 0 skipped\n",
         {helperCall(cafe, "Cafe.png")}},
        {"an entry whose path differs from its key",
         {at(elsewhere, notes, "Notes", "Notes.png")},
         "  ✓ Notes\n\n1 restored, 0 failed, 0 skipped\n",
         {helperCall(notes, "Notes.png")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand so that keys can differ from each entry's appPath.
        core::Json document = core::Json::object();
        for (const Keyed& keyed : c.cache)
            document[keyed.key] = keyed.entry.toJson();
        sandbox.writeFile(iconCacheFile(sandbox), document.dump());
        clearLogs();
        auto result = sandbox.run({"restore", "-v"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(sandbox.loggedCalls("helper.log"), c.calls);
    }
}

// What a run did, counted where timing plays no part.
struct CountedRun {
    RunResult result;
    int cacheOpens = 0; // opens of icon-cache.json by the mivora process itself
};

// Preloads the counter library and reads its log. Each line is a process name, a space, then a
// count; e.g. "mivora 1" adds 1. Lines from other processes, like sudo or the helper, are ignored.
CountedRun runCountingCacheOpens(Sandbox& sandbox, const std::vector<std::string>& arguments) {
    const std::string log = sandbox.tmp() + "/opens.log";
    // Removed first so counts from an earlier run cannot be added in.
    platform::removeItemQuietly(log);
    sandbox.environment["LD_PRELOAD"] = MIVORA_OPEN_COUNTER;
    sandbox.environment["OPEN_COUNTER_NAME"] = "icon-cache.json";
    sandbox.environment["OPEN_COUNTER_LOG"] = log;
    CountedRun counted{sandbox.run(arguments)};
    // Removed again so later runs in the same sandbox do not load the counter.
    for (const auto& environment : {"LD_PRELOAD", "OPEN_COUNTER_NAME", "OPEN_COUNTER_LOG"})
        sandbox.environment.erase(environment);
    int processes = 0;
    for (const std::string& line : core::splitString(sandbox.readFile(log).value_or(""), '\n', true)) {
        if (!line.starts_with("mivora ")) continue;
        ++processes;
        counted.cacheOpens += std::stoi(line.substr(line.find(' ') + 1));
    }
    // Exactly one mivora line must appear; otherwise a zero count would not mean no opens.
    EXPECT_EQ(processes, 1) << "the counter saw no run of mivora";
    return counted;
}

// The cache file is opened once per run, for one entry or three hundred, with a target, or in a
// dry run.
TEST_F(Restore, ReadsTheCacheOnceWhateverItsSize) {
    struct Case {
        std::string name;
        int present; // entries whose application and image are there
        int gone;    // entries whose application is gone
        std::vector<std::string> arguments;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"one entry", 1, 0, {"restore"}, "\n1 restored, 0 failed, 0 skipped\n"},
        {"twenty entries", 20, 0, {"restore"}, "\n20 restored, 0 failed, 0 skipped\n"},
        {"three hundred entries whose applications are gone",
         0,
         300,
         {"restore"},
         "\n0 restored, 0 failed, 300 skipped\n"},
        {"both kinds, some chosen by a target",
         20,
         300,
         {"restore", "app 1"},
         "\n11 restored, 0 failed, 0 skipped\n"},
        {"both kinds, dry run",
         20,
         300,
         {"restore", "-d"},
         "Dry run: 20 icon(s) would be restored, 300 skipped\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FixtureCacheEntry> entries;
        for (int i = 0; i < c.present; ++i) {
            std::string name = "App " + std::to_string(i);
            entries.push_back(
                {.appPath = sandbox.addApp({.name = name}), .appName = name, .iconFileName = name + ".png"});
        }
        for (int i = 0; i < c.gone; ++i) {
            std::string name = "Gone " + std::to_string(i);
            entries.push_back({.appPath = sandbox.rootPath("/Applications/" + name + ".app"),
                               .appName = name,
                               .iconFileName = name + ".png"});
        }
        // The same sandbox serves every case; store rewrites the cache, so earlier bundles missing
        // from it play no part.
        store(entries);
        clearLogs();
        CountedRun run = runCountingCacheOpens(sandbox, c.arguments);
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_TRUE(run.result.out.ends_with(c.out)) << run.result.out;
        EXPECT_EQ(run.cacheOpens, 1);
        bool dryRun = c.arguments.back() == "-d";
        // With a target and no -d, 11 helper calls are expected; otherwise one per present entry.
        // A dry run expects none at all.
        size_t restored = c.arguments.size() == 2 && !dryRun ? 11 : static_cast<size_t>(c.present);
        EXPECT_EQ(sandbox.loggedCalls("helper.log").size(), dryRun ? 0u : restored);
    }
}

// Another run replaces the cache while restore works on one entry: the entries
// after it are taken as they stand then, from one more read, and no other.
TEST_F(Restore, ReadsAgainOnlyWhenAnotherRunHasReplacedTheCache) {
    // A to D and Moved restore in name order. On A's turn the helper may rename a new cache over
    // the old one; that must cause exactly one more read.
    auto a = entry("A"), b = entry("B"), c = entry("C"), d = entry("D");
    // Kept under the path of one bundle, naming another (a cache written elsewhere).
    const std::string keptAt = sandbox.addApp({.name = "Keeper"});
    auto moved = entry("Moved");
    auto changedB = b;
    changedB.iconFileName = "B-new.png";
    auto added = entry("Added");
    auto movedHome = moved;
    movedHome.appPath = keptAt;
    writeCachedImages(sandbox, {a, b, c, d, moved, changedB, added});
    // A cache of the given entries plus one entry under Keeper's key.
    auto document = [&](const std::vector<FixtureCacheEntry>& entries, const FixtureCacheEntry& atKeeper) {
        core::Json json = iconCacheJson(entries);
        json[keptAt] = atKeeper.toJson();
        return json.dump();
    };
    // The recording helper, which for A (while tmp/next-cache.json exists) puts
    // that cache in place as every writer does, by renaming a new file over it.
    const std::string cacheFile = iconCacheFile(sandbox), next = sandbox.tmp() + "/next-cache.json";
    // Logs each argument and then a "--" line per call. On A's turn, if next-cache.json exists, it
    // renames that file over the cache.
    sandbox.writeScript(sandbox.rootPath("/usr/local/lib/mivora/helper.sh"),
                        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + sandbox.tmp() +
                            "/helper.log'; done\n"
                            "printf '%s\\n' -- >> '" +
                            sandbox.tmp() +
                            "/helper.log'\n"
                            "if [ \"$2\" = '" +
                            a.appPath + "' ] && [ -e '" + next +
                            "' ]; then\n"
                            "  mv '" +
                            next + "' '" + cacheFile +
                            "'\n"
                            "fi\n");
    struct Case {
        std::string name;
        std::optional<std::string> next; // the cache another run leaves during A's turn
        std::string out;
        Calls calls;
        int cacheOpens;
    };
    // After the replacement, the remaining entries are taken from the new cache. B gets its new
    // image, C is "no longer cached", and Added, absent from the first listing, is not restored.
    const std::vector<Case> cases = {
        {"nothing replaced",
         std::nullopt,
         "  ✓ A\n  ✓ B\n  ✓ C\n  ✓ D\n  ✓ Moved\n\n5 restored, 0 failed, 0 skipped\n",
         {helperCall(a.appPath, "A-light.png"), helperCall(b.appPath, "B-light.png"),
          helperCall(c.appPath, "C-light.png"), helperCall(d.appPath, "D-light.png"),
          helperCall(moved.appPath, "Moved-light.png")},
         1},
        {"B given a new image, C removed, an entry added",
         document({a, changedB, d, added}, moved),
         "  ✓ A\n  ✓ B\n  ⊘ C — no longer cached\n  ✓ D\n  ✓ Moved\n\n4 restored, 0 failed, 1 skipped\n",
         {helperCall(a.appPath, "A-light.png"), helperCall(b.appPath, "B-new.png"),
          helperCall(d.appPath, "D-light.png"), helperCall(moved.appPath, "Moved-light.png")},
         2},
        // Its turn is that of the application it named when listed, not of this one.
        {"an entry under its key now naming another application",
         document({a, b, c, d}, movedHome),
         "  ✓ A\n  ✓ B\n  ✓ C\n  ✓ D\n  ⊘ Moved — no longer cached\n\n4 restored, 0 failed, 1 skipped\n",
         {helperCall(a.appPath, "A-light.png"), helperCall(b.appPath, "B-light.png"),
          helperCall(c.appPath, "C-light.png"), helperCall(d.appPath, "D-light.png")},
         2},
    };
    for (const Case& run : cases) {
        SCOPED_TRACE(run.name);
        // Reset every pass, since a previous pass's rename replaced the cache.
        sandbox.writeFile(cacheFile, document({a, b, c, d}, moved));
        if (run.next) sandbox.writeFile(next, *run.next);
        clearLogs();
        CountedRun counted = runCountingCacheOpens(sandbox, {"restore", "-v"});
        EXPECT_EQ(counted.result.status, 0) << counted.result.err;
        EXPECT_EQ(counted.result.out, run.out);
        EXPECT_EQ(sandbox.loggedCalls("helper.log"), run.calls);
        EXPECT_EQ(counted.cacheOpens, run.cacheOpens);
        // For the replacing cases this shows the rename happened, so the second read followed a
        // real replacement.
        EXPECT_FALSE(platform::fileExists(next)) << "the cache was not replaced during A's turn";
    }
}

} // namespace
} // namespace mivora::testing
