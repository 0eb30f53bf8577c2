// Hostile or damaged stored data (a hand-edited icon cache, a proxy record from
// a crashed run, a collection copied from someone else, links planted where the
// tool keeps its files) never makes a command delete, replace, read, upload or
// hand to the helper anything outside the tool's own folders, and the command's
// reply stays honest about what it did.
#include "core/json_tree.h"
#include "platform/file_url.h"
#include "platform/filesystem.h"
#include "platform/property_list.h"
#include "support/catalog_server.h"
#include "support/collection_fixture.h"
#include "support/dock_fixture.h"
#include "support/icon_cache_fixture.h"
#include "support/icon_commands_fixture.h"
#include "support/icon_fixtures.h"
#include "support/sandbox.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace mivora::testing {
namespace {

using Tree = std::map<std::string, std::string>;

// Every entry under `folder`, links as "-> target", files with their bytes.
Tree treeOf(const std::string& folder) {
    Tree tree;
    std::error_code error;
    // The error_code overloads make a missing or unreadable folder end the walk instead of
    // throwing, so a folder that does not exist gives an empty map. The iterator does not descend
    // into linked folders by default, so a planted link is recorded rather than walked.
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string path = it->path().string();
        // The link test must come first: is_regular_file follows links, so a link to a file would
        // otherwise be recorded as its target's bytes, and replacing a file with a link would go
        // unnoticed.
        if (it->is_symlink())
            tree[path] = "-> " + platform::readSymbolicLink(path).value_or("");
        else if (it->is_regular_file())
            tree[path] = platform::readFile(path, kTestReadLimit).value_or("?");
        else
            tree[path] = "folder";
    }
    // The map is ordered by path, so two snapshots compare equal only if every path and its
    // content or link target match, whatever order the walk visited them in.
    return tree;
}

// The NUL is appended as a char, so the std::string keeps it and counts it. For example, nul("..",
// "a") is four characters long. Any code that cuts the name at the NUL would see only "..".
std::string nul(const std::string& before, const std::string& after) {
    return before + '\0' + after;
}

// Every argument the helper was ever given, in order.
std::vector<std::string> helperArguments(const Sandbox& sandbox) {
    // The calls are flattened and their boundaries are lost. That is enough here because every
    // check looks at one argument at a time.
    std::vector<std::string> all;
    for (const auto& call : sandbox.loggedCalls("helper.log"))
        all.insert(all.end(), call.begin(), call.end());
    return all;
}

// --- the icon cache ------------------------------------------------------------

class CacheNames : public ::testing::Test {
protected:
    // The members are initialised in declaration order, so sandbox exists before outside reads
    // sandbox.dir().
    Sandbox sandbox;
    std::string outside = sandbox.dir() + "/outside";
    std::string notes, other, icon;

    // The two markers have different contents, so a command that swapped, emptied or deleted
    // either one changes the snapshot of outside.
    void SetUp() override {
        prepareIconCommands(sandbox, true);
        notes = sandbox.addApp({.name = "Notes"});
        other = sandbox.addApp({.name = "Other"});
        icon = writeIcon(sandbox, sandbox.tmp() + "/new.png");
        sandbox.writeFile(outside + "/marker", "precious");
        sandbox.writeFile(outside + "/marker2", "precious too");
    }

    // Notes's entry names the hostile pair; Other's entry and image are a bystander.
    void writeCache(const std::string& light, const std::string& dark) {
        // Other is a bystander. Its real image "other.png" sits directly in the cache folder, so a
        // name that resolves to the folder itself would take that image with it.
        FixtureCacheEntry bystander{.appPath = other, .appName = "Other", .iconFileName = "other.png"};
        writeIconCache(
            sandbox,
            {FixtureCacheEntry{
                 .appPath = notes, .appName = "Notes", .iconFileName = light, .darkIconFileName = dark},
             bystander});
        // Only the bystander's image is written. Notes's hostile names point at nothing the
        // fixture created inside the cache.
        writeCachedImages(sandbox, {bystander});
    }
};

TEST_F(CacheNames, NamesThatLeaveTheCacheFolderAreNeverDeletedOrHandedToTheHelper) {
    // The links are created once, before any case. They must survive every command, as the check
    // on linked.png below requires.
    const std::string cache = cachedImagesFolder(sandbox);
    platform::createDirectories(cache);
    platform::createSymbolicLink(cache + "/linked.png", outside + "/marker");
    platform::createSymbolicLink(cache + "/linked2.png", outside + "/marker2");
    // Each case gives Notes's light and dark names. Every one of them resolves, once joined to the
    // cache folder, to something other than a file directly inside it.
    struct Case {
        const char* name;
        std::string light, dark;
    } cases[] = {
        {"NUL alone (the cache folder)", nul("", ""), nul("", "x")},
        {"dot-dot before a NUL (its parent)", nul("..", "a"), nul("..", "b")},
        {"dot-dot", "..", "."},
        {"climbing out", "../../../../../outside/marker", "../../../../../outside/marker2"},
        {"absolute path elsewhere", outside + "/marker", outside + "/marker2"},
        {"link to a file outside", "linked.png", "linked2.png"},
    };
    // The same fragment is expected for every case. A hostile name may change neither the exit
    // status nor what the command reports.
    struct Command {
        std::vector<std::string> arguments;
        std::string reply; // a fragment of standard output
    };
    // "<icon>" is a placeholder that is swapped for the real icon path before each run. The list
    // and status commands only read the cache, but they are still held to the containment checks.
    const Command commands[] = {
        {{"remove-dark-icon", "Notes", "--json"}, R"("removedFromBundle" : false)"},
        {{"remove-icon", "Notes", "--no-refresh", "--json"}, R"("removedCache" : true)"},
        {{"set-icon", "Notes", "<icon>", "--appearance", "dark", "--no-refresh", "--json"},
         R"("appliedToBundle" : true)"},
        {{"set-icon", "Notes", "<icon>", "--appearance", "light", "--no-refresh", "--json"},
         R"("appliedToBundle" : false)"},
        {{"restore", "-v"}, "  ⊘ Notes — cached icon file missing\n"},
        {{"list", "--json"}, R"("iconFileName" : "other.png")"},
        {{"status", "--json"}, "\"cachedIcons\""},
    };
    // The snapshot is taken once. A change made outside by any earlier case or command fails every
    // later comparison too, not only its own.
    const Tree outsideBefore = treeOf(outside);
    for (const auto& c : cases) {
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(c.name) + ": " + command.arguments[0]);
            // The cache is rewritten before each run, because an earlier command may have removed
            // or changed Notes's entry.
            writeCache(c.light, c.dark);
            // The log is cleared so that helperArguments sees only the calls made by this run.
            platform::removeItemQuietly(sandbox.tmp() + "/helper.log");
            auto arguments = command.arguments;
            for (auto& argument : arguments)
                if (argument == "<icon>") argument = icon;

            // The name becomes a runtime string here, because the placeholder was replaced in a
            // copy of the argument list.
            auto result = sandbox.run(arguments);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_NE(result.out.find(command.reply), std::string::npos) << result.out;
            EXPECT_EQ(treeOf(outside), outsideBefore);
            // The NUL-alone case would name the cache folder itself if the name were cut at the
            // NUL. This check catches a delete that took the whole folder.
            EXPECT_EQ(sandbox.readFile(cache + "/other.png"), "png other.png") << "the cache folder survives";
            EXPECT_TRUE(platform::isSymbolicLink(cache + "/linked.png"));
            // The allowed arguments are the helper's own path, the two application paths, the
            // remove flag, the new icon, or a file whose parent is exactly the cache folder. That
            // last rule admits direct children only, so "../x" or a nested path fails.
            for (const auto& argument : helperArguments(sandbox)) {
                EXPECT_TRUE(argument == fileiconIn(sandbox) || argument == notes || argument == other ||
                            argument == "--remove" || argument == icon ||
                            platform::parentPath(argument) == cache)
                    << "the helper got " << argument;
                // linked.png is a direct child of the cache folder and so passes the parent rule
                // above. It is excluded on its own because it is a link that leads outside.
                EXPECT_NE(argument, cache + "/linked.png");
            }
        }
    }
}

// --- system-app proxy records --------------------------------------------------

class ProxyRecords : public ::testing::Test {
protected:
    Sandbox sandbox;
    PinnedSystemApp safari;
    std::string outside = sandbox.dir() + "/outside";
    // Maps.app sits next to Safari's proxy in the same proxy folder. A delete of the proxy folder,
    // or of the wrong bundle, would remove it.
    std::string bystander; // another application's proxy bundle

    // Safari's proxy bundle is a real folder whose Contents is a link into the real application's
    // Contents. Both tests check that this link is still in place afterwards.
    void SetUp() override {
        prepareIconCommands(sandbox, true);
        safari = addPinnedSystemApp(sandbox, "Safari", "com.apple.Safari");
        sandbox.writeFile(outside + "/marker", "precious");
        bystander = safari.proxyFolder + "/Maps.app";
        platform::createDirectories(bystander + "/Contents");
        platform::createDirectories(safari.proxy);
        platform::createSymbolicLink(safari.proxy + "/Contents", safari.path + "/Contents");
    }

    // Safari's record naming `proxyPath`, and a cache entry with a dark slot under it.
    void writeRecord(const std::string& proxyPath) const {
        // There is one record, keyed by the original path. Its proxyPath is whatever hostile value
        // the case supplies.
        auto records = core::Json::object();
        records[safari.path] = {
            {"originalPath", safari.path}, {"proxyPath", proxyPath}, {"appName", "Safari"}, {"createdAt", 7}};
        auto preferences = platform::Plist::dictionary();
        // The records are stored as JSON bytes inside a plist data value, not as a plist
        // dictionary.
        preferences.set("com.mivora.systemAppProxies", platform::Plist::data(records.dump()));
        sandbox.writePlist(sandbox.homePath("Library/Preferences/com.quartelmisko.Mivora.plist"),
                           preferences);
        // The cache entry's appPath is the record's proxyPath. A command can reach the light and
        // dark slots only by trusting the record.
        FixtureCacheEntry entry{
            .appPath = proxyPath, .appName = "Safari", .iconFileName = "l.png", .darkIconFileName = "d.png"};
        writeIconCache(sandbox, {entry});
        writeCachedImages(sandbox, {entry});
    }
};

// Every case names something other than a bundle directly inside the proxy folder. Some climb out
// with "..", some hold a NUL, some name the folder's parent or a path inside a bundle, and one is
// the outside folder itself.
TEST_F(ProxyRecords, AProxyPathOutsideTheProxyFolderIsTreatedAsNamingNothing) {
    const std::string folder = safari.proxyFolder;
    const std::string cases[] = {
        folder + "/../../../outside",
        folder + "/Safari.app/../../../../outside/marker",
        nul(folder + "/", "Safari.app"),
        nul(folder + "/..", ""),
        folder + "/Safari.app/..",
        outside,
        folder + "/Safari.app/Contents/Info.plist",
        folder + "/Safari.app/Contents",
    };
    // The original application is snapshotted as well. The record's path could lead into it
    // through the Contents link.
    const Tree outsideBefore = treeOf(outside);
    const Tree originalBefore = treeOf(safari.path);
    for (const auto& proxyPath : cases) {
        SCOPED_TRACE(proxyPath);
        writeRecord(proxyPath);
        platform::removeItemQuietly(sandbox.tmp() + "/helper.log");

        // The helper is handed the application's own path, never the record's.
        auto dark = sandbox.run({"remove-dark-icon", safari.path, "--json"});
        EXPECT_EQ(dark.status, 0) << dark.err;
        EXPECT_EQ(core::Json::parse(dark.out).at("message"), "No dark icon variant cached for Safari");
        EXPECT_TRUE(sandbox.loggedCalls("helper.log").empty());

        // remove-icon must succeed on a record it cannot act on. It neither calls the helper nor
        // touches the named path.
        auto remove = sandbox.run({"remove-icon", safari.path, "--no-refresh", "--json"});
        EXPECT_EQ(remove.status, 0) << remove.err;
        EXPECT_TRUE(sandbox.loggedCalls("helper.log").empty());
        EXPECT_TRUE(systemProxyRecords(sandbox).empty()) << "the record is dropped";

        EXPECT_EQ(treeOf(outside), outsideBefore);
        EXPECT_EQ(treeOf(safari.path), originalBefore);
        // The bystander bundle and Safari's proxy Contents link both live where a loose delete of
        // the proxy folder would reach.
        EXPECT_TRUE(platform::isDirectory(bystander + "/Contents"));
        EXPECT_TRUE(platform::isSymbolicLink(safari.proxy + "/Contents"));
    }
}

TEST_F(ProxyRecords, LinksAtTheProxyFolderOrBundleAreNeverFollowed) {
    std::string icon = writeIcon(sandbox, sandbox.tmp() + "/icon.png");
    // The folder made in SetUp is removed so that a link can be planted in its place.
    platform::removeItem(safari.proxyFolder);

    // The proxy folder itself is a link: set-icon refuses, nothing lands outside.
    platform::createDirectories(outside + "/Safari.app/Contents");
    sandbox.writeFile(outside + "/Safari.app/Contents/Info.plist", "someone else's bundle");
    platform::createSymbolicLink(safari.proxyFolder, outside);
    const Tree outsideBefore = treeOf(outside);
    // The Dock tiles are snapshotted too, because a refused set-icon must not pin or re-point
    // anything.
    const std::string dockBefore = dockTilesXML(sandbox);
    auto set = sandbox.run({"set-icon", safari.path, icon, "--no-refresh"});
    // The refusal is complete: exit status 1, nothing on standard output, and exactly one error
    // line that names the link.
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(set.err,
              "Error: " + safari.proxyFolder +
                  " is a symbolic link, not a folder; Mivora does not follow it. Remove the link, then "
                  "set the icon again.\n");
    EXPECT_EQ(treeOf(outside), outsideBefore);
    EXPECT_EQ(dockTilesXML(sandbox), dockBefore);
    EXPECT_TRUE(sandbox.loggedCalls("helper.log").empty());

    // A record of a proxy reached through that link is not deleted.
    writeRecord(safari.proxy);
    auto remove = sandbox.run({"remove-icon", safari.path, "--no-refresh"});
    EXPECT_EQ(remove.status, 0) << remove.err;
    EXPECT_EQ(treeOf(outside), outsideBefore);
    EXPECT_TRUE(platform::isSymbolicLink(safari.proxyFolder));

    // The proxy bundle is a link to someone else's bundle: remove-icon leaves it
    // alone, set-icon replaces the link (never what it points at) by the proxy.
    platform::removeItem(safari.proxyFolder);
    platform::createDirectories(safari.proxyFolder);
    platform::createSymbolicLink(safari.proxy, outside + "/Safari.app");
    writeRecord(safari.proxy);
    remove = sandbox.run({"remove-icon", safari.path, "--no-refresh"});
    EXPECT_EQ(remove.status, 0) << remove.err;
    EXPECT_EQ(treeOf(outside), outsideBefore);
    // set-icon succeeds by replacing the link itself with a real proxy. The outside bundle stays
    // as it was, and the new proxy's Contents links back to Safari.
    set = sandbox.run({"set-icon", safari.path, icon, "--no-refresh"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(treeOf(outside), outsideBefore);
    EXPECT_FALSE(platform::isSymbolicLink(safari.proxy));
    EXPECT_EQ(platform::readSymbolicLink(safari.proxy + "/Contents"), safari.path + "/Contents");
}

TEST_F(CacheNames, TheDesktopApplicationsCopyOfTheCacheFollowsTheSameRule) {
    const std::string cache = cachedImagesFolder(sandbox);
    // The bystander's image is the only file in the cache folder. It is the one that a NUL-cut
    // name would reach.
    FixtureCacheEntry bystander{.appPath = other, .appName = "Other", .iconFileName = "other.png"};
    writeCachedImages(sandbox, {bystander});
    // The same hostile pair is stored in the desktop application's defaults instead of the tool's
    // cache file. Cut at their NULs, the names would be "..", the cache folder's parent, and "",
    // the cache folder itself.
    writeAppDefaults(sandbox, {{"com.mivora.cachedIcons",
                                iconCacheJson({FixtureCacheEntry{.appPath = notes,
                                                                 .appName = "Notes",
                                                                 .iconFileName = nul("..", ""),
                                                                 .darkIconFileName = nul("", "")},
                                               bystander})
                                    .dump()}});
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"remove-dark-icon", "Notes"}, {"remove-icon", "Notes", "--no-refresh"}}) {
        auto result = sandbox.run(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(sandbox.readFile(cache + "/other.png"), "png other.png") << arguments[0];
    }
    // Across both commands the helper runs exactly once, to remove Notes's icon. No cache path is
    // ever passed to it.
    EXPECT_EQ(sandbox.loggedCalls("helper.log"), (Calls{helperCall(sandbox, notes, "--remove")}));
}

TEST_F(CacheNames, AnApplicationPathHoldingANulIsNeverCutShort) {
    // Cut at the NUL, the path would name Notes, and "/.." after it the folder above.
    FixtureCacheEntry entry{.appPath = nul(notes, "/../.."), .appName = "Notes", .iconFileName = "n.png"};
    writeIconCache(sandbox, {entry});
    writeCachedImages(sandbox, {entry});
    auto result = sandbox.run({"restore", "-v"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The refusal comes from starting the process, and it is reported per application. The summary
    // still counts one failure and exits 0.
    EXPECT_NE(result.out.find("  ✗ Notes — Failed to start process: an operand holds a NUL character\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("0 restored, 1 failed, 0 skipped"), std::string::npos) << result.out;
    // No privileged call is logged either, so nothing ran with the truncated path.
    EXPECT_TRUE(sandbox.loggedCalls("sudo.log").empty());
}

TEST_F(CacheNames, ALinkAtTheCacheFolderIsNeitherWrittenThroughNorFollowedToDelete) {
    const std::string cache = cachedImagesFolder(sandbox);
    // Only the parent is created, so that the cache folder's own path can be a link to outside.
    platform::createDirectories(platform::parentPath(cache));
    platform::createSymbolicLink(cache, outside);
    // The names are the two marker files that exist in outside. Following the linked folder would
    // find and remove real files.
    writeIconCache(
        sandbox,
        {FixtureCacheEntry{
            .appPath = notes, .appName = "Notes", .iconFileName = "marker", .darkIconFileName = "marker2"}});
    const Tree outsideBefore = treeOf(outside);
    auto set = sandbox.run({"set-icon", "Notes", icon, "--appearance", "light", "--no-refresh"});
    EXPECT_EQ(set.status, 1);
    // set-icon refuses before writing anything. The message names the linked cache folder exactly.
    EXPECT_EQ(set.err, "Error: Cannot write into " + cache +
                           ": it is a symbolic link or lies outside its own folder\n");
    EXPECT_EQ(treeOf(outside), outsideBefore);
    // The log is cleared once, not per command. Each iteration therefore checks every helper
    // argument so far, including those of earlier commands.
    platform::removeItemQuietly(sandbox.tmp() + "/helper.log");
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"remove-dark-icon", "Notes"},
                                                      {"restore"},
                                                      {"remove-icon", "Notes", "--no-refresh"}}) {
        SCOPED_TRACE(arguments[0]);
        auto result = sandbox.run(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(treeOf(outside), outsideBefore);
        // A substring check is used, so a path that merely passes through outside also fails.
        for (const auto& argument : helperArguments(sandbox))
            EXPECT_EQ(argument.find(outside), std::string::npos) << argument;
    }
}

// --- an application's own Info.plist -------------------------------------------------

TEST(BundleIconName, ExtractIconNeverReadsAnIconFileOutsideTheBundle) {
    Sandbox sandbox;
    // A real icon file sits where the hostile CFBundleIconFile climbs to. Following it would
    // succeed and write out.png.
    sandbox.writeFile(sandbox.dir() + "/outside/Secret.icns", typicalIcns());
    std::string app = sandbox.addApp(
        {.name = "Tool", .extraStrings = {{"CFBundleIconFile", "../../../../../outside/Secret"}}});
    auto result = sandbox.run({"extract-icon", app, "--out", sandbox.tmp() + "/out.png"});
    EXPECT_EQ(result.status, 1);
    // The refusal looks like a bundle without an icon. No output file is created.
    EXPECT_EQ(result.err, "Error: No .icns file found in app bundle\n");
    EXPECT_FALSE(platform::fileExists(sandbox.tmp() + "/out.png"));

    // With an icon of its own, that one is used instead.
    sandbox.writeFile(app + "/Contents/Resources/Own.icns", typicalIcns());
    // The Info.plist still names the outside file. Only the bundle's own Own.icns may be reported
    // as the source.
    result = sandbox.run({"extract-icon", app, "--out", sandbox.tmp() + "/out.png"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("  Source: " + app + "/Contents/Resources/Own.icns\n"), std::string::npos)
        << result.out;
}

// --- collections -----------------------------------------------------------------

class CollectionData : public ::testing::Test {
protected:
    Sandbox sandbox;
    CatalogServer server;
    std::string outside = sandbox.dir() + "/outside";
    // collectionFolder depends on sandbox, which is declared earlier and so already built.
    std::string folder = collectionFolder(sandbox, "naruto");
    // The key has enough ".." segments to climb past the collection's icons folder and reach
    // outside/secret.
    const std::string hostileKey = "../../../../../../../outside/secret";

    // The base URL points the tool at the local server. Only the create, finalize and xcode upload
    // routes answer, so any other upload target goes unanswered.
    void SetUp() override {
        prepareIconCommands(sandbox, false);
        sandbox.environment["MIVORA_API_BASE_URL"] = server.url("/api");
        sandbox.addApp({.name = "Xcode"});
        sandbox.writeFile(outside + "/secret", "the user's secret");
        // secret.png exists so that the hostile key plus ".png" would resolve to a real file, if
        // keys were joined to paths.
        sandbox.writeFile(outside + "/secret.png", "the user's secret");
        // icons/xcode.png in outside gives a linked icons folder a plausible file to serve.
        sandbox.writeFile(outside + "/icons/xcode.png", "an image outside");
        server.route("POST", "/api/collections",
                     ScriptedResponse{201, R"({"slug": "naruto", "name": "Naruto", "publishToken": "tok"})"});
        server.route("POST", "/api/collections/naruto/finalize",
                     ScriptedResponse{200,
                                      R"({"ok": true, "slug": "naruto", "iconCount": 1, "listed": false,)"
                                      R"( "shareUrl": "https://x/c/naruto"})"});
        server.route(
            "PUT", "/api/collections/naruto/icons/xcode",
            ScriptedResponse{200, R"({"ok": true, "slug": "naruto", "appSlug": "xcode", "iconUrl": "u"})"});
    }

    // The manifest's own slug climbs out of the collections folder, and one key does too.
    void writeHostileManifest() {
        // The manifest's slug and the hostile key both climb out, while the collection is still
        // written under "naruto". Its folder therefore comes from the name used on the command
        // line, not from the manifest.
        auto manifest = manifestDocument("../../../../../outside", "Naruto",
                                         {{.key = "xcode", .appName = "Xcode", .status = "done"},
                                          {.key = hostileKey, .appName = "Secret", .status = "done"},
                                          {.key = nul("a", "b"), .appName = "Nul", .status = "done"}});
        writeCollection(sandbox, "naruto", manifest);
        // Only xcode gets a staged icon. The other two keys can never name a file inside the
        // folder.
        sandbox.writeFile(folder + "/icons/xcode.png", "the staged xcode icon");
    }

    void expectNothingOutsideWasSent() const {
        for (const auto& request : server.requests()) {
            // "secret" catches the contents of both secret files, since "the user's secret"
            // contains it. "an image outside" catches outside/icons/xcode.png.
            EXPECT_EQ(request.body.find("secret"), std::string::npos) << request.target;
            EXPECT_EQ(request.body.find("an image outside"), std::string::npos) << request.target;
            EXPECT_EQ(request.target.find("outside"), std::string::npos) << request.target;
            EXPECT_EQ(request.target.find("secret"), std::string::npos) << request.target;
        }
    }
};

TEST_F(CollectionData, IconsAreAddressedThroughTheFolderAndBadKeysAreSkipped) {
    writeHostileManifest();
    const std::string staged = folder + "/icons/xcode.png";

    auto show = sandbox.run({"collections", "show", "naruto", "--json"});
    ASSERT_EQ(show.status, 0) << show.err;
    // show lists only the xcode icon, addressed by a file URL to its staged path inside the
    // collection folder.
    auto icons = core::Json::parse(show.out).at("icons");
    ASSERT_EQ(icons.size(), 1u) << icons.dump();
    EXPECT_EQ(icons[0].at("appSlug"), "xcode");
    EXPECT_EQ(icons[0].at("iconUrl"), platform::fileURLString(staged, false));

    // Every entry is an entry, whether or not its key could name a staged icon.
    auto status = sandbox.run({"collections", "status", "naruto", "--json"});
    ASSERT_EQ(status.status, 0) << status.err;
    auto reply = core::Json::parse(status.out);
    // All three entries count towards total and done, because status reads the manifest without
    // resolving keys to files.
    EXPECT_EQ(reply.at("total"), 3);
    EXPECT_EQ(reply.at("done"), 3);
    ASSERT_EQ(reply.at("icons").size(), 3u);

    auto apply =
        sandbox.run({"collections", "apply", "naruto", "--appearance", "dark", "--no-refresh", "--json"});
    ASSERT_EQ(apply.status, 0) << apply.err;
    // Only xcode is applied. The copy placed in the cache holds the staged bytes, not anything
    // from outside.
    EXPECT_EQ(core::Json::parse(apply.out).at("applied"), 1);
    EXPECT_EQ(sandbox.loggedCalls("helper.log"), std::vector<std::vector<std::string>>{})
        << "light appearance: the dark icon is only cached";
    auto cachedFile = core::Json::parse(apply.out).at("results")[0].at("cachedFile").get<std::string>();
    EXPECT_EQ(sandbox.readFile(cachedFile), "the staged xcode icon");

    auto publish = sandbox.run({"collections", "publish", "naruto", "--json"});
    ASSERT_EQ(publish.status, 0) << publish.err;
    auto published = core::Json::parse(publish.out);
    EXPECT_EQ(published.at("uploaded"), 1);
    // The two bad keys are reported with the same wording as a missing file, in manifest order.
    EXPECT_EQ(published.at("errors"), core::Json::array({hostileKey + ": staged icon file missing",
                                                         nul("a", "b") + ": staged icon file missing"}));
    auto uploads = server.requests();
    // The three requests are create, upload and finalize. show, status and apply made none, so
    // index 1 is the only upload.
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[1].target, "/api/collections/naruto/icons/xcode");
    EXPECT_EQ(uploads[1].body, "the staged xcode icon");
    expectNothingOutsideWasSent();
    EXPECT_EQ(sandbox.readFile(outside + "/secret"), "the user's secret");
}

TEST_F(CollectionData, LinksInsideACollectionAreNotFollowedOutOfIt) {
    writeCollection(
        sandbox, "naruto",
        manifestDocument("naruto", "Naruto", {{.key = "xcode", .appName = "Xcode", .status = "done"}}));
    struct Case {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"icons folder is a link",
         [&] {
             platform::removeItem(folder + "/icons");
             platform::createSymbolicLink(folder + "/icons", outside + "/icons");
         }},
        {"staged icon is a link",
         [&] {
             // The icons folder is real, but the staged icon inside it is a link to
             // outside/secret.
             platform::removeItem(folder + "/icons");
             platform::createDirectories(folder + "/icons");
             platform::createSymbolicLink(folder + "/icons/xcode.png", outside + "/secret");
         }},
    };
    const Tree outsideBefore = treeOf(outside);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        // Any publish-token file is removed so that every case's publish starts from the same
        // state.
        platform::removeItemQuietly(folder + "/publish-token");

        auto publish = sandbox.run({"collections", "publish", "naruto", "--json"});
        ASSERT_EQ(publish.status, 0) << publish.err;
        auto reply = core::Json::parse(publish.out);
        EXPECT_EQ(reply.at("uploaded"), 0);
        // Both plantings are reported as a missing staged icon, and nothing is uploaded.
        EXPECT_EQ(reply.at("errors"), core::Json::array({"xcode: staged icon file missing"}));

        auto apply = sandbox.run({"collections", "apply", "naruto", "--no-refresh", "--json"});
        ASSERT_EQ(apply.status, 0) << apply.err;
        auto applied = core::Json::parse(apply.out);
        EXPECT_EQ(applied.at("failed"), 1);
        // The error names the in-folder path the tool looked at, never the link's target.
        EXPECT_EQ(applied.at("results")[0].at("error"),
                  "Icon file not found: " + folder + "/icons/xcode.png");
        EXPECT_TRUE(cachedImageNames(sandbox).empty());
        expectNothingOutsideWasSent();
        EXPECT_EQ(treeOf(outside), outsideBefore);
    }
}

TEST_F(CollectionData, ALinkedTokenOrCollectionFolderIsNeitherReadNorWritten) {
    writeCollection(
        sandbox, "naruto",
        manifestDocument("naruto", "Naruto", {{.key = "xcode", .appName = "Xcode", .status = "done"}}));
    sandbox.writeFile(folder + "/icons/xcode.png", "the staged xcode icon");
    core::Json manifest = readManifest(sandbox, "naruto");
    // Setting remoteSlug makes this a republish of an existing remote collection, which would use
    // a stored token. The GET route answers the lookup.
    manifest["publish"] = {{"remoteSlug", "naruto"}};
    writeCollection(sandbox, "naruto", manifest);
    server.route("GET", "/api/collections/naruto", ScriptedResponse{200, "{}"});
    // The stored token is a link, and following it would send the secret as a bearer token.
    platform::createSymbolicLink(folder + "/publish-token", outside + "/secret");

    // The linked token is not sent: the run creates a fresh remote collection.
    auto publish = sandbox.run({"collections", "publish", "naruto", "--json"});
    ASSERT_EQ(publish.status, 0) << publish.err;
    for (const auto& request : server.requests()) {
        auto authorization = request.headers.find("Authorization");
        if (authorization != request.headers.end()) {
            // The only token that may appear is the one the create response handed out.
            EXPECT_EQ(authorization->second, "Bearer tok");
        }
    }
    EXPECT_EQ(sandbox.readFile(outside + "/secret"), "the user's secret");

    // The whole collection folder is a link: nothing is written through it.
    platform::createDirectories(outside + "/naruto");
    // The collection is moved to outside with the same manifest, so that commands would find a
    // valid collection through the link.
    sandbox.writeFile(outside + "/naruto/manifest.json", readManifest(sandbox, "naruto").dump(2));
    platform::removeItem(folder);
    platform::createSymbolicLink(folder, outside + "/naruto");
    const Tree outsideBefore = treeOf(outside);
    // mark would rewrite the manifest. The tool refuses with a message about the link, and outside
    // stays unchanged.
    auto mark = sandbox.run({"collections", "mark", "naruto", "Xcode", "--status", "skipped"});
    EXPECT_EQ(mark.status, 1);
    EXPECT_NE(mark.err.find("symbolic link"), std::string::npos) << mark.err;
    EXPECT_EQ(treeOf(outside), outsideBefore);
}

// --- path segments in requests ---------------------------------------------------

TEST_F(CollectionData, EveryPathSegmentIsSentEncodedAndDotSegmentsAreNotCollapsed) {
    // Both routes answer where a "." or ".." request would land if it were collapsed. A collapsed
    // request would then be served instead of failing, and only the target comparison catches it.
    server.route("GET", "/api/collections", ScriptedResponse{200, R"({"collections": []})"});
    server.route("GET", "/api/", ScriptedResponse{200, R"({"collections": []})"});
    struct Case {
        std::string slug;
        std::string target;
    } cases[] = {
        {"..", "/api/collections/%2E%2E"},
        {".", "/api/collections/%2E"},
        {"a;b?c#d%e/f", "/api/collections/a%3Bb%3Fc%23d%25e%2Ff"},
        {"../../x", "/api/collections/..%2F..%2Fx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slug);
        auto before = server.requests().size();
        auto show = sandbox.run({"collections", "show", c.slug, "--json"});
        // No route matches any encoded target, so show fails. The check that matters is the single
        // request's exact target.
        EXPECT_EQ(show.status, 1);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().target, c.target);
    }

    // Slugs and keys of a publish, the remote slug being whatever the service assigned.
    writeCollection(sandbox, "naruto",
                    manifestDocument("naruto", "Naruto", {{.key = "x;y", .appName = "X", .status = "done"}}));
    // The staged file is named after the raw key "x;y" inside the icons folder.
    sandbox.writeFile(folder + "/icons/x;y.png", "png");
    // The service assigns a remote slug holding "..", "/" and a space. Every later target must
    // carry it encoded.
    server.route("POST", "/api/collections",
                 ScriptedResponse{201, R"({"slug": "../a b", "name": "Naruto", "publishToken": "tok"})"});
    // The routes are written in decoded form, while the targets checked below are the encoded ones
    // the tool sent.
    server.route("PUT", "/api/collections/../a b/icons/x;y",
                 ScriptedResponse{200, R"({"ok": true, "slug": "s", "appSlug": "x;y", "iconUrl": "u"})"});
    server.route("POST", "/api/collections/../a b/finalize",
                 ScriptedResponse{200, R"({"ok": true, "slug": "s", "iconCount": 1, "listed": false,)"
                                       R"( "shareUrl": "https://x/c/s"})"});
    auto before = server.requests().size();
    auto publish = sandbox.run({"collections", "publish", "naruto", "--json"});
    ASSERT_EQ(publish.status, 0) << publish.err;
    auto requests = server.requests();
    std::vector<std::string> targets;
    // Only the requests made by this publish are collected, each as its method followed by its
    // target.
    for (size_t i = before; i < requests.size(); ++i)
        targets.push_back(requests[i].method + " " + requests[i].target);
    EXPECT_EQ(targets, (std::vector<std::string>{"POST /api/collections",
                                                 "PUT /api/collections/..%2Fa%20b/icons/x%3By",
                                                 "POST /api/collections/..%2Fa%20b/finalize"}));
}

} // namespace
} // namespace mivora::testing
