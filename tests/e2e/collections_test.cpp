// The collections group against a local catalog service: list, show and apply
// of remote collections in text and JSON, the batch's counts and its one
// refresh, and the errors.
#include "platform/file_url.h"
#include "platform/filesystem.h"
#include "support/catalog_server.h"
#include "support/collection_fixture.h"
#include "support/dock_fixture.h"
#include "support/icons_driver.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

namespace mivora::testing {
namespace {

using nlohmann::json;
using Calls = std::vector<std::vector<std::string>>;

// Builds the icon entry in the shape the catalog uses. The tests compare whole replies against it,
// so its exact set of three keys matters.
json icon(const std::string& slug, const std::string& name, const std::string& url) {
    return {{"appSlug", slug}, {"appName", name}, {"iconUrl", url}};
}

class Collections : public ::testing::Test {
protected:
    // Each test gets a fresh sandbox and server as members, and every command run in it is pointed
    // at that server's /api base through the environment.
    void SetUp() override { sandbox.environment["MIVORA_API_BASE_URL"] = server.url("/api"); }

    // An icon file the catalog serves, and its address.
    std::string servedIcon(const std::string& file) {
        server.route("GET", "/icons/" + file, ScriptedResponse{200, "PNG " + file, "image/png"});
        return server.url("/icons/" + file);
    }

    // Serves /api/collections/sunlight with these icons, the first one previewed.
    json serveSunlight(const json& icons) {
        // The served detail carries downloads, but the copy returned has it removed: that copy is
        // what show --json must reproduce, so the command drops a key it does not know.
        json detail = {{"slug", "sunlight"},
                       {"name", "Sunlight"},
                       {"description", "Warm tones"},
                       {"accent", "#ffaa00"},
                       {"previewIcons", json::array({icons.at(0)})},
                       {"icons", icons},
                       {"downloads", 12}};
        server.route("GET", "/api/collections/sunlight", ScriptedResponse{200, detail.dump()});
        detail.erase("downloads");
        return detail;
    }

    // Notes and Mail in /Applications, Visual Studio Code in ~/Applications.
    void addApps() {
        notes = sandbox.addApp({.name = "Notes"});
        mail = sandbox.addApp({.name = "Mail"});
        // This application sits in ~/Applications, not /Applications, so matching has to look in
        // both folders.
        code = sandbox.addApp({.name = "Visual Studio Code", .folder = sandbox.homePath("Applications")});
    }

    // notes, visual-studio-code, mail (whose file the catalog does not have) and safari (not installed).
    json fourIcons() {
        // The address "code" has no file extension. mail's address is never routed, so its
        // download gets a 404. safari is never installed by addApps, so it matches no application.
        return json::array({icon("notes", "Notes", servedIcon("notes.png")),
                            icon("visual-studio-code", "VS Code", servedIcon("code")),
                            icon("mail", "Mail", server.url("/icons/gone.png")),
                            icon("safari", "Safari", servedIcon("safari.png"))});
    }

    void installEngine() {
        // Fake sudo and the helper files let apply run its engine. killall only records its
        // arguments, so a Dock refresh shows up as a line in killall.log.
        sandbox.installFakeSudo();
        sandbox.installHelperFiles();
        installRecordingProgram(sandbox, "/usr/bin/killall", "killall.log");
    }

    // The paths come in the order the server received them, so a test can check both the count and
    // the sequence of fetches.
    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& request : server.requests())
            paths.push_back(request.path);
        return paths;
    }

    Sandbox sandbox;
    CatalogServer server;
    std::string notes, mail, code;
};

TEST_F(Collections, GroupHelpListsItsSubcommandsInTheirOrderWithListAsDefault) {
    // The fixed order; subcommands not built yet are simply absent.
    const std::vector<std::string> order = {"list (default)", "show",   "apply",   "create",   "add",
                                            "mark",           "status", "publish", "unpublish"};
    auto result = sandbox.run({"collections", "--help"});
    EXPECT_EQ(result.status, 0);
    // rfind(prefix, 0) == 0 is a prefix test: it can only match at position 0.
    EXPECT_EQ(result.out.rfind("OVERVIEW: List, inspect, and apply Mivora style collections\n\n"
                               "Collections are complete matching icon sets from catalog.mivora.example,\n",
                               0),
              0u)
        << result.out;
    auto section = result.out.substr(result.out.find("SUBCOMMANDS:\n"));
    size_t last = 0;
    for (const auto& name : order) {
        // The leading "\n  " and the trailing space make each name match only as a whole
        // subcommand entry. Absent names are skipped, but every name found must come after the one
        // before it.
        auto at = section.find("\n  " + name + " ");
        if (at == std::string::npos) continue;
        EXPECT_GT(at, last) << name;
        last = at;
    }
    // The whole line is checked, including its column padding, not just the name.
    EXPECT_NE(section.find("\n  list (default)          List available style collections\n"),
              std::string::npos);
    // Help is answered without any request to the catalog.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Collections, ListShowsTheCatalogsCollectionsInItsOrder) {
    // paper has an empty description and no preview icons. The text still prints its indented
    // description line, empty.
    json collections = json::array(
        {{{"slug", "sunlight"},
          {"name", "Sunlight"},
          {"description", "Warm tones"},
          {"accent", "#fa0"},
          {"previewIcons", json::array({icon("notes", "Notes", "https://cdn.example/notes.png")})}},
         {{"slug", "paper"},
          {"name", "Paper"},
          {"description", ""},
          {"accent", "#fff"},
          {"previewIcons", json::array()}}});
    server.route("GET", "/api/collections",
                 ScriptedResponse{200, json{{"collections", collections}, {"total", 2}}.dump()});

    // The count in the heading is the number of entries shown here, not the catalog's "total"
    // field.
    const std::string text = "Collections (2):\n"
                             "  sunlight — Sunlight\n"
                             "    Warm tones\n"
                             "  paper — Paper\n"
                             "    \n";
    // A bare "collections" must print exactly what "collections list" prints.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"collections", "list"}, {"collections"}}) {
        auto result = sandbox.run(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, text);
    }

    auto listed = sandbox.run({"collections", "list", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The reply is rebuilt rather than passed through: "total" becomes "count".
    EXPECT_EQ(json::parse(listed.out), (json{{"collections", collections}, {"count", 2}}));
    EXPECT_EQ(sandbox.run({"collections", "--json"}).out, listed.out);
}

TEST_F(Collections, ListFailsWithTheCatalogsErrorWhenNothingIsLocal) {
    server.route("GET", "/api/collections", ScriptedResponse{500, R"({"message":"maintenance"})"});
    // The address with a trailing slash answers success, so the error has to come from the list
    // address itself.
    server.route("GET", "/api/collections/", ScriptedResponse{200, "{}"});
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"collections"}, {"collections", "list", "--json"}}) {
        auto result = sandbox.run(arguments);
        // When no local collection exists, the catalog's failure ends the command: status 1,
        // nothing on stdout, and the HTTP status with the body's message on stderr.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Error: API error (HTTP 500): maintenance\n");
    }
    // A 200 answer whose entry lacks the required keys counts as an invalid response, not an empty
    // list.
    server.route("GET", "/api/collections", ScriptedResponse{200, R"({"collections":[{"slug":"x"}]})"});
    auto result = sandbox.run({"collections"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: Invalid response from Mivora API.\n");
}

TEST_F(Collections, ShowPrintsTheIconsOptionallyOnlyThoseOfInstalledOrDockApps) {
    addApps();
    // Only the application in ~/Applications is pinned to the Dock, under the label "Code".
    writeDock(sandbox, {dockTile(platform::fileURLString(code, true), "Code", "")});
    json icons = json::array({icon("notes", "Notes", "https://cdn.example/notes.png"),
                              icon("visual-studio-code", "VS Code", "https://cdn.example/code.png"),
                              icon("safari", "Safari", "https://cdn.example/safari.png")});
    json detail = serveSunlight(icons);

    // Text layout: "name (slug)", then the description, the icon count, and for each icon "appName
    // [appSlug]" followed by its address on an indented line.
    const std::string all = "Sunlight (sunlight)\n"
                            "Warm tones\n"
                            "Icons (3):\n"
                            "  Notes [notes]\n"
                            "    https://cdn.example/notes.png\n"
                            "  VS Code [visual-studio-code]\n"
                            "    https://cdn.example/code.png\n"
                            "  Safari [safari]\n"
                            "    https://cdn.example/safari.png\n";
    struct Case {
        std::vector<std::string> flags;
        std::string out;
    } cases[] = {
        {{}, all},
        {{"--dock"}, all}, // only read together with --installed
        {{"--installed"},
         "Sunlight (sunlight)\nWarm tones\nIcons (2):\n"
         "  Notes [notes]\n    https://cdn.example/notes.png\n"
         "  VS Code [visual-studio-code]\n    https://cdn.example/code.png\n"},
        {{"--installed", "--dock"},
         "Sunlight (sunlight)\nWarm tones\nIcons (1):\n"
         "  VS Code [visual-studio-code]\n    https://cdn.example/code.png\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"collections", "show", "sunlight"};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        auto result = sandbox.run(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out) << c.flags.size();
    }

    auto shown = sandbox.run({"collections", "show", "sunlight", "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The JSON form equals the served detail without its downloads key.
    EXPECT_EQ(json::parse(shown.out), detail);
    auto filtered = sandbox.run({"collections", "show", "sunlight", "--installed", "--dock", "--json"});
    json expected = detail;
    // The filter applies to icons only. The one left is visual-studio-code, at index 1 of the
    // served list.
    expected["icons"] = json::array({icons.at(1)});
    EXPECT_EQ(json::parse(filtered.out), expected); // previewIcons stay as they are
}

TEST_F(Collections, ShowWithoutAMatchAndWithAnEmptyDescription) {
    // No application is installed in this test, so --installed leaves zero icons. The empty
    // description prints as a blank line.
    server.route("GET", "/api/collections/bare",
                 ScriptedResponse{200, R"({"slug":"bare","name":"Bare","description":"","accent":"",
                     "previewIcons":[{"appSlug":"notes","appName":"Notes","iconUrl":"u"}],
                     "icons":[{"appSlug":"notes","appName":"Notes","iconUrl":"u"}]})"});
    auto result = sandbox.run({"collections", "show", "bare", "--installed"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Bare (bare)\n\nIcons (0):\n");
    auto reply = json::parse(sandbox.run({"collections", "show", "bare", "--installed", "--json"}).out);
    EXPECT_EQ(reply.at("icons"), json::array());
    EXPECT_EQ(reply.at("previewIcons").size(), 1u);
}

TEST_F(Collections, ShowAndApplyEndWithTheCatalogsError) {
    server.route("GET", "/api/collections/nope", ScriptedResponse{404, R"({"statusMessage":"Not Found"})"});
    server.route("GET", "/api/collections/odd", ScriptedResponse{200, R"({"slug":"odd"})"});
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"collections", "show", "nope"}, "Error: API error (HTTP 404): Not Found\n"},
        {{"collections", "show", "nope", "--json"}, "Error: API error (HTTP 404): Not Found\n"},
        {{"collections", "apply", "nope", "--dry-run"}, "Error: API error (HTTP 404): Not Found\n"},
        {{"collections", "apply", "nope"}, "Error: API error (HTTP 404): Not Found\n"},
        {{"collections", "show", "odd"}, "Error: Invalid response from Mivora API.\n"},
        {{"collections", "apply", "odd", "--json"}, "Error: Invalid response from Mivora API.\n"},
    };
    for (const auto& c : cases) {
        auto result = sandbox.run(c.arguments);
        EXPECT_EQ(result.status, 1) << c.arguments[1];
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(Collections, ApplyRefusesALimitBelowOneBeforeAnyRequest) {
    // Both zero and a negative limit are refused with status 64 and the usage text, and no request
    // is made, so the check runs before the collection is fetched.
    for (const char* limit : {"0", "-3"}) {
        auto result = sandbox.run({"collections", "apply", "sunlight", "--limit", limit});
        EXPECT_EQ(result.status, 64) << limit;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("Error: --limit must be greater than zero\n"
                                   "Usage: mivora collections apply <slug>",
                                   0),
                  0u)
            << result.err;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Collections, DryRunListsThePairsAfterTheLimitAndChangesNothing) {
    addApps();
    installEngine();
    json icons = fourIcons();
    json detail = serveSunlight(icons);

    // The limit keeps the first two matches in the collection's icon order, notes and
    // visual-studio-code. Each match prints as "application ← icon name" with the application's
    // path below it.
    auto text = sandbox.run({"collections", "apply", "sunlight", "--dry-run", "--limit", "2"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "Dry run: 2 installed match(es) for Sunlight [applications]\n"
                        "  Notes ← Notes\n"
                        "    " +
                            notes +
                            "\n"
                            "  Visual Studio Code ← VS Code\n"
                            "    " +
                            code + "\n");

    // -d acts as --dry-run, and the JSON run has no limit. So matched is 3 (notes, code and mail,
    // whose application exists even though its file does not), skipped is 1 (safari), and results
    // stays empty.
    auto reply = sandbox.run({"collections", "apply", "sunlight", "-d", "--json", "--appearance", "dark"});
    ASSERT_EQ(reply.status, 0) << reply.err;
    json document = json::parse(reply.out);
    // The reply's collection is the detail without its icon list.
    json collection = detail;
    collection.erase("icons");
    EXPECT_EQ(document.at("collection"), collection);
    for (auto [key, value] : std::vector<std::pair<std::string, json>>{{"success", true},
                                                                       {"appearance", "dark"},
                                                                       {"source", "applications"},
                                                                       {"dryRun", true},
                                                                       {"matched", 3},
                                                                       {"applied", 0},
                                                                       {"failed", 0},
                                                                       {"skipped", 1},
                                                                       {"results", json::array()}})
        EXPECT_EQ(document.at(key), value) << key;
    const auto& matches = document.at("matches");
    ASSERT_EQ(matches.size(), 3u);
    // Matches keep the icon order, and each one names the application it was paired with.
    const std::pair<size_t, std::string> pairs[] = {{0, notes}, {1, code}, {2, mail}};
    for (const auto& [index, path] : pairs) {
        EXPECT_EQ(matches.at(index).at("icon"), icons.at(index));
        EXPECT_EQ(matches.at(index).at("app").at("path"), path);
    }

    // Only the collection was fetched; nothing was downloaded, applied or refreshed.
    EXPECT_EQ(requestedPaths(),
              (std::vector<std::string>{"/api/collections/sunlight", "/api/collections/sunlight"}));
    EXPECT_TRUE(sandbox.loggedCalls("sudo.log").empty());
    EXPECT_TRUE(sandbox.loggedCalls("killall.log").empty());
    // A dry run creates no icon cache file.
    EXPECT_FALSE(platform::fileExists(
        sandbox.homePath("Library/Application Support/com.quartelmisko.Mivora/icon-cache.json")));
}

TEST_F(Collections, DryRunFromTheDockMatchesPinnedApplicationsOnly) {
    addApps();
    writeDock(sandbox, {dockTile(platform::fileURLString(code, true), "Code", "")});
    serveSunlight(fourIcons());
    auto result = sandbox.run({"collections", "apply", "sunlight", "--dock", "--dry-run"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The pinned application shows under its Dock label "Code" rather than its bundle name.
    EXPECT_EQ(result.out, "Dry run: 1 installed match(es) for Sunlight [dock]\n"
                          "  Code ← VS Code\n"
                          "    " +
                              code + "\n");
    auto reply = json::parse(sandbox.run({"collections", "apply", "sunlight", "--dock", "-d", "--json"}).out);
    EXPECT_EQ(reply.at("source"), "dock");
    EXPECT_EQ(reply.at("appearance"), "light");
    // Three of the four icons have no pinned application. Without --appearance the reply says
    // light.
    EXPECT_EQ(reply.at("skipped"), 3);
}

TEST_F(Collections, ApplyGoesOnAfterAFailedItemAndRefreshesOnceAtTheEnd) {
    addApps();
    installEngine();
    json icons = fourIcons();
    serveSunlight(icons);

    auto result = sandbox.run({"collections", "apply", "sunlight", "--json"});
    // The exit status is 0 even though one item failed; the failure shows only in success, failed
    // and results.
    ASSERT_EQ(result.status, 0) << result.err;
    json reply = json::parse(result.out);
    for (auto [key, value] : std::vector<std::pair<std::string, json>>{{"success", false},
                                                                       {"appearance", "light"},
                                                                       {"dryRun", false},
                                                                       {"matched", 3},
                                                                       {"applied", 2},
                                                                       {"failed", 1},
                                                                       {"skipped", 1}})
        EXPECT_EQ(reply.at(key), value) << key;
    // A real apply reports results instead of matches.
    EXPECT_FALSE(reply.contains("matches"));
    const auto& results = reply.at("results");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].at("icon"), icons[0]);
    EXPECT_EQ(results[0].at("app").at("path"), notes);
    EXPECT_EQ(results[0].at("success"), true);
    EXPECT_EQ(results[0].at("appliedToBundle"), true);
    EXPECT_EQ(results[0].at("message"), "Applied light icon to Notes");
    // The cached copy of each applied icon stays on disk.
    EXPECT_TRUE(platform::fileExists(results[0].at("cachedFile").get<std::string>()));
    EXPECT_FALSE(results[0].contains("error"));
    EXPECT_EQ(results[1].at("message"), "Applied light icon to Visual Studio Code");
    EXPECT_EQ(results[2].at("app").at("name"), "Mail");
    EXPECT_EQ(results[2].at("success"), false);
    EXPECT_EQ(results[2].at("appliedToBundle"), false);
    // The failed download leaves neither a cachedFile nor a message, only the error.
    EXPECT_EQ(results[2].at("error"), "Failed to download icon: HTTP 404");
    EXPECT_FALSE(results[2].contains("cachedFile"));
    EXPECT_FALSE(results[2].contains("message"));

    // Each downloaded icon went to the helper and is gone afterwards.
    auto helper = sandbox.loggedCalls("helper.log");
    ASSERT_EQ(helper.size(), 2u);
    EXPECT_EQ(helper[0].at(1), notes);
    EXPECT_EQ(helper[1].at(1), code);
    EXPECT_EQ(platform::lastPathComponent(helper[0].at(2)).rfind("mivora-", 0), 0u);
    // The address "code" has no extension, yet the temporary file still ends in .png.
    EXPECT_TRUE(helper[1].at(2).ends_with(".png")) << helper[1].at(2); // no extension in the address
    EXPECT_EQ(namesStartingWith(sandbox.tmp(), "mivora-"), std::vector<std::string>{});
    // One Dock refresh for the whole batch, not one per applied icon.
    EXPECT_EQ(sandbox.loggedCalls("killall.log"), (Calls{{"Dock"}}));
}

TEST_F(Collections, ApplySummaryLines) {
    addApps();
    installEngine();
    struct Case {
        std::vector<std::string> slugs; // of the collection's icons, from fourIcons()
        std::vector<std::string> flags;
        std::string out;
    } cases[] = {
        {{"notes", "visual-studio-code"}, {"--no-refresh"}, "✓ Applied 2 Sunlight icon(s).\n"},
        {{"safari"}, {}, "✓ Applied 0 Sunlight icon(s).\n"},
        {{"mail"},
         {},
         "Applied 0 Sunlight icon(s); 1 failed.\n  ✗ Mail: Failed to download icon: HTTP 404\n"},
        {{"notes", "mail", "visual-studio-code"},
         {"--limit", "1", "--no-refresh"},
         "✓ Applied 1 Sunlight icon(s).\n"},
    };
    json all = fourIcons();
    for (const auto& c : cases) {
        json icons = json::array();
        for (const auto& slug : c.slugs)
            for (const auto& item : all)
                if (item.at("appSlug") == slug) icons.push_back(item);
        // Routes the collection again, this time with only this case's icons in the given order.
        serveSunlight(icons);
        std::vector<std::string> arguments = {"collections", "apply", "sunlight"};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        auto result = sandbox.run(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
    // Nothing was applied without --no-refresh, so nothing was refreshed.
    EXPECT_TRUE(sandbox.loggedCalls("killall.log").empty());
    // Two helper calls come from the first case and one from the last.
    EXPECT_EQ(sandbox.loggedCalls("helper.log").size(), 3u);
}

TEST_F(Collections, ApplyRecordsEngineErrorsPerItemAndNeverReadsLocalFilesForTheCatalog) {
    addApps();
    // Without helper files, each matched item fails at the engine with its own error, and the
    // batch goes on.
    sandbox.installFakeSudo(); // but no helper files
    installRecordingProgram(sandbox, "/usr/bin/killall", "killall.log");
    sandbox.writeFile(sandbox.dir() + "/private.png", "PRIVATE");
    serveSunlight(
        json::array({icon("notes", "Notes", servedIcon("notes.png")),
                     icon("mail", "Mail", platform::fileURLString(sandbox.dir() + "/private.png", false))}));
    auto result = sandbox.run({"collections", "apply", "sunlight"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Applied 0 Sunlight icon(s); 2 failed.\n"
                          "  ✗ Notes: Helper files not found. Run Mivora once to complete setup.\n"
                          "  ✗ Mail: Failed to download icon: HTTP 0\n");
    EXPECT_EQ(namesStartingWith(sandbox.tmp(), "mivora-"), std::vector<std::string>{});
    // Nothing was applied, so nothing was refreshed.
    EXPECT_TRUE(sandbox.loggedCalls("killall.log").empty());
}

// The user's own collections, written as the local store writes them.
class LocalCollections : public Collections {
protected:
    // Stages a file with the body "PNG <name>" in the collection's icons folder and returns its
    // path.
    std::string iconFile(const std::string& slug, const std::string& name) const {
        std::string path = collectionFolder(sandbox, slug) + "/icons/" + name;
        sandbox.writeFile(path, "PNG " + name);
        return path;
    }

    // Builds the entry the local store reports for an icon: a file URL to <appSlug>.png in the
    // collection's folder, whether or not that file was written.
    json localIcon(const std::string& slug, const std::string& appSlug, const std::string& appName) const {
        return icon(
            appSlug, appName,
            platform::fileURLString(collectionFolder(sandbox, slug) + "/icons/" + appSlug + ".png", false));
    }

    // alpha: two done icons of three; gamma (folder) holds the collection gamma-2
    // with no done icon and no description; broken and empty are not collections.
    void writeTwoCollections() const {
        // alpha has two done entries, arc and notes. The folder gamma holds the slug gamma-2, and
        // the listing must use that slug. broken has an unreadable manifest and empty has none,
        // and both are left out without an error.
        writeCollection(sandbox, "alpha",
                        manifestDocument("alpha", "Alpha",
                                         {{.key = "notes", .appName = "Notes", .status = "done"},
                                          {.key = "mail", .appName = "Mail", .status = "pending"},
                                          {.key = "arc", .appName = "Arc", .status = "done"}},
                                         "Hand drawn"));
        writeCollection(sandbox, "gamma",
                        manifestDocument("gamma-2", "Gamma",
                                         {{.key = "notes", .appName = "Notes", .status = "rejected"}}));
        sandbox.writeFile(collectionFolder(sandbox, "broken") + "/manifest.json", "{not json");
        sandbox.writeFile(collectionFolder(sandbox, "empty") + "/readme.txt", "no manifest");
    }

    json remoteList() const {
        return json::array({{{"slug", "sunlight"},
                             {"name", "Sunlight"},
                             {"description", "Warm tones"},
                             {"accent", "#fa0"},
                             {"previewIcons", json::array()}}});
    }
};

TEST_F(LocalCollections, ListShowsLocalCollectionsFirstThenTheCatalogs) {
    writeTwoCollections();
    server.route("GET", "/api/collections",
                 ScriptedResponse{200, json{{"collections", remoteList()}}.dump()});
    auto result = sandbox.run({"collections"});
    EXPECT_EQ(result.status, 0) << result.err;
    // Local collections come first. A local collection without a description gets no description
    // line at all, unlike the catalog's paper, and one blank line separates the two sections.
    EXPECT_EQ(result.out, "Local collections (2):\n"
                          "  alpha — Alpha\n"
                          "    Hand drawn\n"
                          "  gamma-2 — Gamma\n"
                          "\n"
                          "Collections (1):\n"
                          "  sunlight — Sunlight\n"
                          "    Warm tones\n");

    auto listed = sandbox.run({"collections", "list", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Preview icons are ordered by slug (arc before notes), and only done entries appear, so mail
    // is absent.
    json alphaIcons = json::array({localIcon("alpha", "arc", "Arc"), localIcon("alpha", "notes", "Notes")});
    // Both local entries carry the same accent, whatever their manifests say.
    json local = json::array({{{"slug", "alpha"},
                               {"name", "Alpha"},
                               {"description", "Hand drawn"},
                               {"accent", "#8b8b8b"},
                               {"previewIcons", alphaIcons}},
                              {{"slug", "gamma-2"},
                               {"name", "Gamma"},
                               {"description", ""},
                               {"accent", "#8b8b8b"},
                               {"previewIcons", json::array()}}});
    EXPECT_EQ(json::parse(listed.out),
              (json{{"collections", remoteList()}, {"count", 1}, {"localCollections", local}}));
    // The space in "Application Support" is percent-encoded in the file URL.
    EXPECT_NE(alphaIcons[0].at("iconUrl").get<std::string>().find("/Application%20Support/"),
              std::string::npos);
    EXPECT_EQ(sandbox.run({"collections", "--json"}).out, listed.out);
}

TEST_F(LocalCollections, LocalCollectionsAreShownTogetherWithTheCatalogsError) {
    writeTwoCollections();
    server.route("GET", "/api/collections", ScriptedResponse{503, R"({"error":"down for maintenance"})"});
    auto result = sandbox.run({"collections", "list"});
    // With local collections present, the catalog's 503 does not end the command: status 0, empty
    // stderr, and the error printed on stdout after the local list.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Local collections (2):\n"
                          "  alpha — Alpha\n"
                          "    Hand drawn\n"
                          "  gamma-2 — Gamma\n"
                          "\n"
                          "Could not load remote collections: API error (HTTP 503): down for maintenance\n");

    auto listed = sandbox.run({"collections", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    json reply = json::parse(listed.out);
    EXPECT_EQ(reply.at("collections"), json::array());
    EXPECT_EQ(reply.at("count"), 0);
    EXPECT_EQ(reply.at("localCollections").size(), 2u);
    // The JSON form keeps the error text in remoteError next to an empty catalog list.
    EXPECT_EQ(reply.at("remoteError"), "API error (HTTP 503): down for maintenance");
}

TEST_F(LocalCollections, ShowPrefersTheLocalCollectionOfASlug) {
    addApps();
    // The local sunlight marks mail as skipped, so show lists only the done entries, notes and
    // safari.
    writeCollection(sandbox, "sunlight",
                    manifestDocument("sunlight", "My Sunlight",
                                     {{.key = "notes", .appName = "Notes", .status = "done"},
                                      {.key = "mail", .appName = "Mail", .status = "skipped"},
                                      {.key = "safari", .appName = "Safari", .status = "done"}},
                                     "Mine"));
    serveSunlight(fourIcons());
    json notesIcon = localIcon("sunlight", "notes", "Notes"),
         safariIcon = localIcon("sunlight", "safari", "Safari");

    auto result = sandbox.run({"collections", "show", "sunlight"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "My Sunlight (sunlight)\nMine\nIcons (2):\n"
                          "  Notes [notes]\n    " +
                              notesIcon.at("iconUrl").get<std::string>() +
                              "\n"
                              "  Safari [safari]\n    " +
                              safariIcon.at("iconUrl").get<std::string>() + "\n");
    auto installed = sandbox.run({"collections", "show", "sunlight", "--installed", "--json"});
    ASSERT_EQ(installed.status, 0) << installed.err;
    // --installed filters icons down to notes (safari is not installed), while previewIcons keep
    // both done entries.
    EXPECT_EQ(json::parse(installed.out), (json{{"slug", "sunlight"},
                                                {"name", "My Sunlight"},
                                                {"description", "Mine"},
                                                {"accent", "#8b8b8b"},
                                                {"previewIcons", json::array({notesIcon, safariIcon})},
                                                {"icons", json::array({notesIcon})}}));
    // The local collection wins outright: the catalog is never asked.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(LocalCollections, TheFirstFourDoneIconsArePreviewed) {
    std::vector<ManifestEntry> entries;
    // Six done entries are written out of order, and one pending entry has a key that would sort
    // first if it were included.
    for (const char* slug : {"f", "b", "e", "a", "d", "c"})
        entries.push_back({.key = slug, .appName = std::string("App ") + slug, .status = "done"});
    entries.push_back({.key = "0", .appName = "Pending", .status = "pending"});
    writeCollection(sandbox, "six", manifestDocument("six", "Six", entries));
    auto shown = sandbox.run({"collections", "show", "six", "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    json reply = json::parse(shown.out);
    std::vector<std::string> order, previews;
    for (const auto& item : reply.at("icons"))
        order.push_back(item.at("appSlug"));
    for (const auto& item : reply.at("previewIcons"))
        previews.push_back(item.at("appSlug"));
    // Icons come back sorted by slug, and the previews are the first four of that order.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(previews, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(reply.at("icons").at(0), localIcon("six", "a", "App a"));
}

TEST_F(LocalCollections, AnUnreadableLocalManifestEndsShowAndApply) {
    serveSunlight(fourIcons());
    sandbox.writeFile(collectionFolder(sandbox, "sunlight") + "/manifest.json",
                      R"({"schema":1,"slug":"sunlight"})");
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"collections", "show", "sunlight"}, {"collections", "apply", "sunlight", "--dry-run"}}) {
        auto result = sandbox.run(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("Error: Missing required key at ", 0), 0u) << result.err;
    }
    EXPECT_TRUE(server.requests().empty()); // no fall-back to the catalog's collection
}

TEST_F(LocalCollections, ApplyUsesTheStagedFilesAndTheirDarkVariants) {
    addApps();
    installEngine();
    serveSunlight(fourIcons());
    // notes has a staged dark file. visual-studio-code is flagged dark but has none. mail is
    // pending and so is no icon of the collection, which is why skipped is 0 although its
    // application is installed.
    writeCollection(
        sandbox, "sunlight",
        manifestDocument(
            "sunlight", "My Sunlight",
            {{.key = "notes", .appName = "Notes", .status = "done", .dark = true},
             // no dark file staged
             {.key = "visual-studio-code", .appName = "Visual Studio Code", .status = "done", .dark = true},
             {.key = "mail", .appName = "Mail", .status = "pending", .dark = true}}));
    std::string notesLight = iconFile("sunlight", "notes.png");
    std::string notesDark = iconFile("sunlight", "notes@dark.png");
    std::string codeLight = iconFile("sunlight", "visual-studio-code.png");
    iconFile("sunlight", "mail.png");

    auto reply = sandbox.run({"collections", "apply", "sunlight", "--no-refresh", "--json"});
    ASSERT_EQ(reply.status, 0) << reply.err;
    json document = json::parse(reply.out);
    EXPECT_EQ(document.at("collection").at("name"), "My Sunlight");
    EXPECT_EQ(document.at("applied"), 2);
    EXPECT_EQ(document.at("skipped"), 0);
    // The item shows its first apply: the light icon; the dark variant was only cached.
    EXPECT_EQ(document.at("results").at(0).at("message"), "Applied light icon to Notes");
    EXPECT_EQ(document.at("results").at(1).at("message"), "Applied light icon to Visual Studio Code");
    // The helper gets the staged files themselves, not temporary copies.
    EXPECT_EQ(sandbox.loggedCalls("helper.log"),
              (Calls{{sandbox.rootPath("/usr/local/lib/mivora/fileicon"), notes, notesLight},
                     {sandbox.rootPath("/usr/local/lib/mivora/fileicon"), code, codeLight}}));
    json cache = json::parse(*sandbox.readFile(
        sandbox.homePath("Library/Application Support/com.quartelmisko.Mivora/icon-cache.json")));
    // Only notes, which has a dark file, gets a darkIconFileName in the cache, and it differs from
    // its light one.
    EXPECT_TRUE(cache.at(notes).contains("darkIconFileName"));
    EXPECT_NE(cache.at(notes).at("darkIconFileName"), cache.at(notes).at("iconFileName"));
    EXPECT_FALSE(cache.at(code).contains("darkIconFileName"));
    // The collection's own files stay; nothing was fetched.
    EXPECT_TRUE(platform::fileExists(notesLight) && platform::fileExists(notesDark));
    EXPECT_TRUE(server.requests().empty());

    // --no-refresh kept the first run from refreshing the Dock.
    EXPECT_TRUE(sandbox.loggedCalls("killall.log").empty());

    // A named slot takes the main file only.
    auto dark =
        sandbox.run({"collections", "apply", "sunlight", "--appearance", "dark", "--limit", "1", "--json"});
    ASSERT_EQ(dark.status, 0) << dark.err;
    json darkReply = json::parse(dark.out);
    EXPECT_EQ(darkReply.at("appearance"), "dark");
    EXPECT_EQ(darkReply.at("results").at(0).at("message"),
              "Cached dark icon for Notes; will apply when macOS switches to dark mode (or run again in that "
              "mode)");
    // The cached file holds the main icon's bytes, not the dark variant's.
    EXPECT_EQ(*sandbox.readFile(darkReply.at("results").at(0).at("cachedFile").get<std::string>()),
              "PNG notes.png");
    // The dark run added no helper call.
    EXPECT_EQ(sandbox.loggedCalls("helper.log").size(), 2u);
    // An item that was only cached still counts as applied, so the batch refreshed.
    EXPECT_EQ(sandbox.loggedCalls("killall.log"), (Calls{{"Dock"}}));
}

// Matching at a size and at eight times it pairs the same icons with the same
// applications: each icon with the first application, in list order, whose name
// slugs to its appSlug (a same-named one in ~/Applications comes later), and an
// icon no application answers to with none.
TEST(CollectionMatchingAtScale, EightTimesTheIconsAndApplicationsPairAlike) {
    Sandbox sandbox;
    // made carries over between the two passes, so the second pass only adds App 40 to App 319 on
    // top of the first 40.
    constexpr int kSize = 40;
    std::vector<std::map<std::string, std::string>> runs; // appSlug → application path, per size
    int made = 0;
    for (int size : {kSize, 8 * kSize}) {
        SCOPED_TRACE(size);
        for (; made < size; ++made) {
            const std::string name = "App " + std::to_string(made);
            sandbox.addApp({.name = name});
            // Every fourth application also gets a twin of the same name in ~/Applications. The
            // expected path is always the /Applications one.
            if (made % 4 == 0) sandbox.addApp({.name = name, .folder = sandbox.homePath("Applications")});
        }
        std::vector<ManifestEntry> entries;
        for (int i = 0; i < size; ++i)
            entries.push_back({.key = "app-" + std::to_string(i), .appName = "A", .status = "done"});
        for (int i = 0; i < size / 4; ++i)
            entries.push_back({.key = "gone-" + std::to_string(i), .appName = "G", .status = "done"});
        writeCollection(sandbox, "big", manifestDocument("big", "Big", entries));

        auto result = sandbox.run({"collections", "apply", "big", "--dry-run", "--json"});
        ASSERT_EQ(result.status, 0) << result.err;
        json reply = json::parse(result.out);
        EXPECT_EQ(reply["matched"], size);
        EXPECT_EQ(reply["skipped"], size / 4);
        std::map<std::string, std::string> pairs;
        for (const auto& match : reply["matches"])
            pairs[match["icon"]["appSlug"]] = match["app"]["path"];
        // With exactly size distinct slugs among the matches, no icon was paired twice and every
        // app-i was paired.
        ASSERT_EQ(pairs.size(), static_cast<size_t>(size));
        for (int i = 0; i < size; ++i) {
            const std::string slug = "app-" + std::to_string(i);
            EXPECT_EQ(pairs[slug], sandbox.rootPath("/Applications/App " + std::to_string(i) + ".app"))
                << slug;
        }
        runs.push_back(std::move(pairs));
    }
    // The icons both sizes hold went to the same applications.
    for (const auto& [slug, path] : runs[0])
        EXPECT_EQ(runs[1][slug], path) << slug;
}

} // namespace
} // namespace mivora::testing
