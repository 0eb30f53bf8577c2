// `mivora collections create`: the slug and name rules, the folders and the
// manifest it writes, seeding from the Dock, the installed applications or a
// named list, and its text and JSON forms.
#include "core/json_tree.h"
#include "platform/filesystem.h"
#include "support/collection_fixture.h"
#include "support/dock_fixture.h"

#include <gtest/gtest.h>
#include <regex>

namespace mivora::testing {
namespace {

// Each test gets a fresh sandbox with no collections; helpers build the expected text and read
// entry keys back.
class CollectionsCreate : public ::testing::Test {
protected:
    Sandbox sandbox;

    // The expected "Next steps" block, with the slug inserted in four of its five lines; both the
    // text form and JSON's nextSteps list carry these commands.
    std::string nextStepsText(const std::string& slug) {
        return "Next steps:\n"
               "  mivora extract-icon <App> --out /tmp/<app>-source.png   # source for image-edit\n"
               "  mivora collections add " +
               slug +
               " <App> <styled.png>   # validate + stage\n"
               "  mivora collections status " +
               slug +
               " --json\n"
               "  mivora collections apply " +
               slug +
               " --dock\n"
               "  mivora collections publish " +
               slug + "   # share on catalog.mivora.example\n";
    }

    // The keys of the manifest's icons object, in sorted order.
    std::vector<std::string> entryKeys(const std::string& slug) {
        return keysOf(readManifest(sandbox, slug)["icons"]);
    }
};

TEST_F(CollectionsCreate, NameGivesTheSlugAndTheFoldersAndManifestAreWritten) {
    // Only --name is given, so the slug "deep-sea" is derived from "Deep Sea".
    auto result = sandbox.run({"collections", "create", "--name", "Deep Sea"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string folder = collectionFolder(sandbox, "deep-sea");
    EXPECT_EQ(result.out, "✓ Created collection \"Deep Sea\" (deep-sea)\n"
                          "  Folder: " +
                              folder + "\n\n" + nextStepsText("deep-sea"));
    EXPECT_EQ(result.err, "");
    // All three subfolders are created even though nothing is seeded.
    for (const char* sub : {"icons", "sources", "raw"})
        EXPECT_TRUE(platform::isDirectory(folder + "/" + sub)) << sub;

    std::string bytes = *sandbox.readFile(folder + "/manifest.json");
    core::Json manifest = core::Json::parse(bytes);
    // Pretty-printed with sorted keys; absent optionals are left out.
    EXPECT_EQ(keysOf(manifest), (std::vector<std::string>{"accent", "createdAt", "description", "icons",
                                                          "name", "publish", "schema", "slug"}));
    // Checks the pretty-print layout (two-space indent, " : " separator) and that a default accent
    // is written when none is given.
    EXPECT_NE(bytes.find("\n  \"accent\" : \"#8b8b8b\",\n"), std::string::npos) << bytes;
    EXPECT_EQ(manifest["schema"], 1);
    EXPECT_EQ(manifest["slug"], "deep-sea");
    EXPECT_EQ(manifest["name"], "Deep Sea");
    EXPECT_EQ(manifest["description"], "");
    EXPECT_EQ(manifest["icons"], core::Json::object());
    EXPECT_EQ(manifest["publish"], core::Json::object());
    // createdAt is a UTC stamp to the second, ending in Z.
    EXPECT_TRUE(std::regex_match(manifest["createdAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << manifest["createdAt"];
}

TEST_F(CollectionsCreate, SlugGivesTheNameAndJSONIsTheOnlyOutput) {
    // Only the slug is given, so the name "Deep Sea" is derived from "deep-sea".
    auto result = sandbox.run({"collections", "create", "deep-sea", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    core::Json reply = core::Json::parse(result.out);
    std::string folder = collectionFolder(sandbox, "deep-sea");
    nlohmann::json expected =
        nlohmann::json::parse(R"({"success": true, "slug": "deep-sea", "name": "Deep Sea",
        "seededApps": 0, "nextSteps": [
        "mivora extract-icon <App> --out /tmp/<app>-source.png   # source for image-edit",
        "mivora collections add deep-sea <App> <styled.png>   # validate + stage",
        "mivora collections status deep-sea --json",
        "mivora collections apply deep-sea --dock",
        "mivora collections publish deep-sea   # share on catalog.mivora.example"]})");
    // The directory and manifest paths depend on the sandbox, so they are filled in here rather
    // than in the literal above.
    expected["directory"] = folder;
    expected["manifest"] = folder + "/manifest.json";
    // Comparing whole objects also rules out any extra key in the reply.
    EXPECT_EQ(nlohmann::json::parse(result.out), expected);
    EXPECT_EQ(keysOf(reply), (std::vector<std::string>{"directory", "manifest", "name", "nextSteps",
                                                       "seededApps", "slug", "success"}));
    EXPECT_EQ(readManifest(sandbox, "deep-sea")["name"], "Deep Sea");
}

TEST_F(CollectionsCreate, RecordsEveryValueAsTyped) {
    // The prompt file's surrounding blank lines and spaces are trimmed before it is stored.
    sandbox.writeFile(sandbox.homePath("prompt.txt"), "\n  ink wash, soft grain \n\n");
    // Both --prompt and --prompt-file are given; the stored prompt comes from the file, and "~" is
    // expanded to the sandbox home.
    auto result = sandbox.run({"collections", "create", "ink", "--name", "Ink & Paper", "--description",
                               "Brush strokes", "--accent", "red", "--provider", "agent", "--prompt",
                               "ignored", "--prompt-file", "~/prompt.txt"});
    ASSERT_EQ(result.status, 0) << result.err;
    core::Json manifest = readManifest(sandbox, "ink");
    EXPECT_EQ(manifest["name"], "Ink & Paper");
    EXPECT_EQ(manifest["description"], "Brush strokes");
    EXPECT_EQ(manifest["accent"], "red");
    EXPECT_EQ(manifest["provider"], "agent");
    EXPECT_EQ(manifest["stylePrompt"], "ink wash, soft grain");

    ASSERT_EQ(sandbox.run({"collections", "create", "plain", "--prompt", "bold anime cel-shading"}).status,
              0);
    EXPECT_EQ(readManifest(sandbox, "plain")["stylePrompt"], "bold anime cel-shading");
    // An empty prompt file still records stylePrompt, as an empty string rather than leaving it
    // out.
    sandbox.writeFile(sandbox.homePath("empty.txt"), "");
    ASSERT_EQ(sandbox.run({"collections", "create", "empty", "--prompt-file", sandbox.homePath("empty.txt")})
                  .status,
              0);
    EXPECT_EQ(readManifest(sandbox, "empty")["stylePrompt"], "");
}

TEST_F(CollectionsCreate, SeedsANamedListByLookupOrByItsText) {
    sandbox.addApp({.name = "Notion"});
    sandbox.addApp({.name = "Visual Studio Code"});
    // Items are trimmed of spaces and tabs, and empty items are dropped, so three entries are
    // seeded from this list.
    auto result =
        sandbox.run({"collections", "create", "mix", "--apps", " notion , ,\tvisual studio code,Cool App, "});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\n  Seeded 3 pending app(s).\n\nNext steps:\n"), std::string::npos)
        << result.out;
    core::Json icons = readManifest(sandbox, "mix")["icons"];
    EXPECT_EQ(keysOf(icons), (std::vector<std::string>{"cool-app", "notion", "visual-studio-code"}));
    EXPECT_EQ(icons["notion"]["appName"], "Notion"); // the application's own name
    EXPECT_EQ(icons["visual-studio-code"]["appName"], "Visual Studio Code");
    EXPECT_EQ(icons["cool-app"]["appName"], "Cool App"); // not installed: its text
    // Every seeded entry is pending, with no attempts and no dark variant.
    for (const auto& [key, entry] : icons.items()) {
        EXPECT_EQ(keysOf(entry),
                  (std::vector<std::string>{"appName", "attempts", "dark", "status", "updatedAt"}));
        EXPECT_EQ(entry["status"], "pending");
        EXPECT_EQ(entry["attempts"], 0);
        EXPECT_EQ(entry["dark"], false);
    }
}

TEST_F(CollectionsCreate, NamesThatGiveOneSlugLeaveTheLaterEntry) {
    // Both names slug to cool-app, so only one entry is seeded and the later name's text becomes
    // its appName.
    auto result = sandbox.run({"collections", "create", "dup", "--apps", "Cool App,cool-app", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(core::Json::parse(result.out)["seededApps"], 1);
    core::Json icons = readManifest(sandbox, "dup")["icons"];
    EXPECT_EQ(keysOf(icons), (std::vector<std::string>{"cool-app"}));
    EXPECT_EQ(icons["cool-app"]["appName"], "cool-app");
}

TEST_F(CollectionsCreate, DockWinsOverAllAppsWhichWinsOverTheList) {
    std::string notion = sandbox.addApp({.name = "Notion"});
    sandbox.addApp({.name = "Safari"});
    // The Dock holds only one of the two installed apps.
    writeDock(sandbox, {dockTile("file://" + notion + "/", "Notion", "")});
    ASSERT_EQ(
        sandbox.run({"collections", "create", "dock", "--dock", "--all-apps", "--apps", "Xcode"}).status, 0);
    EXPECT_EQ(entryKeys("dock"), (std::vector<std::string>{"notion"}));
    ASSERT_EQ(sandbox.run({"collections", "create", "all", "--all-apps", "--apps", "Xcode"}).status, 0);
    // Without --dock, every installed app is seeded and the list is still ignored.
    EXPECT_EQ(entryKeys("all"), (std::vector<std::string>{"notion", "safari"}));
}

TEST_F(CollectionsCreate, ErrorsEndWithTheirMessages) {
    writeCollection(sandbox, "taken", manifestDocument("taken", "Taken"));
    const std::string taken = *sandbox.readFile(collectionFolder(sandbox, "taken") + "/manifest.json");
    // A slug is refused as given, not lowered; a name without letters derives the empty slug shown
    // as ''. Usage errors exit with 64, all others with 1.
    expectRefusals(
        sandbox,
        {
            {"neither slug nor name",
             {"collections", "create", "--dock"},
             64,
             "Error: Provide a slug argument or --name.\nUsage: mivora collections create"},
            {"capitals are not lowered",
             {"collections", "create", "Deep"},
             1,
             "Error: Invalid collection slug 'Deep'. Use lowercase letters, digits, and dashes (max 64 "
             "chars).\n"},
            {"a name without letters",
             {"collections", "create", "--name=---"},
             1,
             "Error: Invalid collection slug ''. Use lowercase letters, digits, and dashes (max 64 "
             "chars).\n"},
            {"a path is no slug",
             {"collections", "create", "../escape"},
             1,
             "Error: Invalid collection slug '../escape'."},
            {"existing collection",
             {"collections", "create", "taken", "--apps", "Notion"},
             1,
             "Error: A local collection named 'taken' already exists.\n"},
            {"missing prompt file",
             {"collections", "create", "p", "--prompt-file", "/nowhere/prompt.txt"},
             1,
             "Error: Cannot read /nowhere/prompt.txt: No such file or directory\n"},
        });
    // A refused create leaves the existing collection's manifest as it was.
    EXPECT_EQ(*sandbox.readFile(collectionFolder(sandbox, "taken") + "/manifest.json"), taken);
    auto names = platform::listDirectory(collectionsRoot(sandbox));
    // No refused create left a folder behind, not even the one whose prompt file could not be
    // read.
    EXPECT_EQ(names, std::vector<std::string>{"taken"});
}

} // namespace
} // namespace mivora::testing
