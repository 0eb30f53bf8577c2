// import, export and validate of the configuration exchange document, run in a sandbox.
#include "core/json_tree.h"
#include "platform/filesystem.h"
#include "support/config_document_fixture.h"
#include "support/sandbox.h"

#include <chrono>
#include <gtest/gtest.h>
#include <unistd.h>

namespace mivora::testing {
namespace {

// End-to-end tests for the import, export and validate commands, each run as a separate process
// inside a sandbox with its own home folder, working folder and environment. Each test writes
// input files with the fixture helpers, calls sandbox.run and checks the exit status, the exact
// standard output and error text, and which files are left in the configuration folder. Import
// stages the document as imported_config.json with a pending_import marker, and export copies
// latest_export.json from that folder.
const std::string kConfigFolder = "Library/Application Support/com.quartelmisko.Mivora/config";

// A new fixture, and so a new sandbox, is built for each test, so files written by one test never
// reach another.
class ConfigCommands : public ::testing::Test {
protected:
    // Validate prints the export date as local time, so a fixed time zone keeps the expected date
    // text the same on every machine.
    void SetUp() override { sandbox.environment["TZ"] = "UTC"; }

    // Resolves a name inside the configuration folder under the sandbox home, where the commands
    // read latest_export.json and stage imports.
    std::string configPath(const std::string& name) const {
        return sandbox.homePath(kConfigFolder + "/" + name);
    }
    // Input documents go in the sandbox folder, outside the home configuration folder, so the
    // files the commands write there can be counted and checked apart from them.
    std::string writeDocument(const std::string& name, const std::string& text) const {
        std::string path = sandbox.dir() + "/" + name;
        sandbox.writeFile(path, text);
        return path;
    }

    // Two aliases and two icons: one whose application exists, one with empty data.
    ConfigDocument sample() const {
        // The two icons carry 1500 and 500 bytes of data, which validate reports as "2 KB". The
        // second icon points at the bundle that addApp just created, so neither icon raises an
        // "App not found" warning.
        ConfigDocument document;
        document.aliases = {{"Safari", "web"}, {"Notes", "jot"}};
        document.icons = {
            {sandbox.addApp({.name = "Notes"}), "Notes", "notes.png", std::string(1500, 'x')},
            {sandbox.rootPath("/Applications/Notes.app"), "Notes", "dark.png", std::string(500, 'y')}};
        return document;
    }

    Sandbox sandbox;
};

// A dry run parses the file and prints the same summary a real import prints, but neither the
// staged copy nor the marker may appear.
TEST_F(ConfigCommands, ImportDryRunPrintsTheSummaryAndWritesNothing) {
    std::string path = writeDocument("c.json", sample().text());
    auto result = sandbox.run({"import", path, "--dry-run"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Configuration: v1.0\n"
                          "  Aliases: 2\n"
                          "  Icons:   2\n"
                          "\n"
                          "Dry run — no changes made.\n");
    EXPECT_FALSE(platform::fileExists(configPath("imported_config.json")));
    EXPECT_FALSE(platform::fileExists(configPath("pending_import")));
}

TEST_F(ConfigCommands, ImportStagesTheBytesUnchangedWithAnEmptyMarker) {
    // Unusual key order, CRLF line ends, an unknown key and a trailing blank: all must survive.
    std::string text =
        "{\r\n  \"version\" : \"2.1\",\r\n  \"cachedIcons\" : [],\r\n  \"future\" : {\"k\": [1]},\r\n"
        "  \"exportDate\" : 7.26e8,\r\n  \"appAliases\" : [ {\"aliasName\":\"w\",\"appName\":\"Web\"} "
        "]\r\n} ";
    std::string path = writeDocument("c.json", text);
    // A file already staged in the folder shows whether the dry run below touches it.
    sandbox.writeFile(configPath("imported_config.json"), "an older staged import");
    auto result = sandbox.run({"import", "-d", path}); // a dry run leaves the older one alone
    EXPECT_EQ(*sandbox.readFile(configPath("imported_config.json")), "an older staged import");

    result = sandbox.run({"import", path});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Configuration: v2.1\n"
                          "  Aliases: 1\n"
                          "  Icons:   0\n"
                          "\n"
                          "✓ Configuration staged for import.\n"
                          "  Restart Mivora to apply changes.\n");
    // The staged copy must be byte for byte the input, so import must copy the file and not write
    // back its parsed form.
    EXPECT_EQ(*sandbox.readFile(configPath("imported_config.json")), text);
    // The marker exists and is empty; a missing file would read as an empty optional and fail
    // here.
    EXPECT_EQ(sandbox.readFile(configPath("pending_import")), std::optional<std::string>(""));
    // No temporary files left beside them.
    EXPECT_EQ(platform::listDirectory(sandbox.homePath(kConfigFolder))->size(), 2u);
}

// Relative paths resolve against the working folder passed as the second argument to run, and "~"
// expands to the sandbox home.
TEST_F(ConfigCommands, PathArgumentsExpandTildeAndFollowTheCurrentFolder) {
    sandbox.writeFile(sandbox.homePath("docs/c.json"), sample().text());
    auto fromHome = sandbox.run({"import", "-d", "~/docs/c.json"});
    EXPECT_EQ(fromHome.status, 0) << fromHome.err;
    auto relative = sandbox.run({"validate", "c.json"}, sandbox.homePath("docs"));
    EXPECT_EQ(relative.status, 0) << relative.err;
    // No latest_export.json exists yet, so this export fails on the missing source. That shows the
    // relative path "../out" was accepted and no error was raised about it.
    auto exported = sandbox.run({"export", "../out/c.json"}, sandbox.homePath("docs"));
    EXPECT_EQ(exported.err, "Error: No exported configuration found.\n"
                            "Use the Mivora app to export your configuration first,\n"
                            "or use: mivora export-direct <path>\n");
    auto missing = sandbox.run({"validate", "gone.json"}, sandbox.homePath("docs"));
    // The error names the absolute path, joined from the working folder and the relative argument.
    EXPECT_EQ(missing.err, "Error: File not found: " + sandbox.homePath("docs/gone.json") + "\n");
}

TEST_F(ConfigCommands, ImportFailures) {
    // Dropping iconData from the second icon checks that the error names the exact JSON path of
    // the missing key.
    auto broken = sample().toJson();
    broken["cachedIcons"][1].erase("iconData");
    std::string brokenPath = writeDocument("broken.json", broken.dump());
    // A folder with a .json name passes a name check but fails the read, and the operating
    // system's error text shows through.
    std::string folderPath = sandbox.dir() + "/folder.json";
    platform::createDirectories(folderPath);
    struct Case {
        std::string path, err;
    };
    for (const auto& c : std::vector<Case>{
             {sandbox.dir() + "/none.json",
              "Error: Configuration file not found: " + sandbox.dir() + "/none.json\n"},
             {brokenPath,
              "Error: Invalid configuration file: Missing required key at cachedIcons[1].iconData\n"},
             {folderPath,
              "Error: Invalid configuration file: Cannot read " + folderPath + ": Is a directory\n"},
         }) {
        auto result = sandbox.run({"import", c.path});
        // In each failure the status is 1, nothing goes to standard output and no marker is
        // created, so a failed import never looks staged.
        EXPECT_EQ(result.status, 1) << c.path;
        EXPECT_EQ(result.out, "") << c.path;
        EXPECT_EQ(result.err, c.err);
        EXPECT_FALSE(platform::fileExists(configPath("pending_import")));
    }
}

TEST_F(ConfigCommands, ImportStagingFailureEndsWithTheWriteError) {
    std::string path = writeDocument("c.json", sample().text());
    // A file where the configuration folder belongs makes both writes impossible.
    sandbox.writeFile(sandbox.homePath(kConfigFolder), "not a folder");
    auto result = sandbox.run({"import", path});
    EXPECT_EQ(result.status, 1);
    // The summary is printed before staging is tried, so it appears even though the write then
    // fails.
    EXPECT_EQ(result.out, "Configuration: v1.0\n  Aliases: 2\n  Icons:   2\n");
    // rfind with start 0 is a starts-with test; the text from the operating system after the colon
    // can differ between systems and is not checked.
    EXPECT_EQ(result.err.rfind("Error: Cannot write " + configPath("imported_config.json") + ": ", 0), 0u)
        << result.err;
}

TEST_F(ConfigCommands, ExportCopiesTheLastExportIntoNewFolders) {
    std::string text = sample().text() + "\n\n"; // trailing blank lines are part of the bytes
    sandbox.writeFile(configPath("latest_export.json"), text);
    // None of a, b or c exists, so export must create every missing folder in the path.
    std::string out = sandbox.dir() + "/a/b/c/mine.json";
    auto result = sandbox.run({"export", out});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "✓ Configuration exported to " + out + "\n");
    EXPECT_EQ(*sandbox.readFile(out), text);
}

// The refusal goes to standard output with status 1 and leaves standard error empty. The existing
// file must be left as it was.
TEST_F(ConfigCommands, ExportRefusesToOverwriteWithoutForce) {
    std::string text = sample().text();
    sandbox.writeFile(configPath("latest_export.json"), text);
    std::string out = writeDocument("existing.json", "keep me");
    auto refused = sandbox.run({"export", out});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "File already exists: " + out + "\nUse --force to overwrite.\n");
    EXPECT_EQ(refused.err, "");
    EXPECT_EQ(*sandbox.readFile(out), "keep me");

    for (const char* flag : {"-f", "--force"}) {
        // Each flag starts again from "keep me", so every pass proves the overwrite on its own.
        sandbox.writeFile(out, "keep me");
        auto forced = sandbox.run({"export", out, flag});
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_EQ(*sandbox.readFile(out), text);
    }
}

TEST_F(ConfigCommands, ExportOfABrokenLastExportCopiesNothing) {
    // This export lacks cachedIcons, so export must validate before it writes, and --force does
    // not skip that check.
    sandbox.writeFile(configPath("latest_export.json"), "{\"appAliases\": []}");
    std::string out = writeDocument("existing.json", "keep me");
    auto result = sandbox.run({"export", out, "--force"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: Missing required key at cachedIcons\n");
    EXPECT_EQ(*sandbox.readFile(out), "keep me");
    auto fresh = sandbox.run({"export", sandbox.dir() + "/new/x.json"});
    EXPECT_EQ(fresh.status, 1);
    // A rejected export must not leave behind the folders it would have created.
    EXPECT_FALSE(platform::fileExists(sandbox.dir() + "/new"));
}

TEST_F(ConfigCommands, ValidatePrintsTheSummaryAndWarningsInOrder) {
    ConfigDocument document = sample();
    // Aliases are pairs of app name and alias name. For each entry the empty app name is reported
    // before the empty alias name, and all alias warnings come before icon warnings.
    document.aliases = {{"", ""}, {"Safari", ""}, {"", "x"}, {"Notes", "jot"}};
    // The "Gone" icon gives two warnings, empty data first and then the missing bundle. It adds
    // nothing to the icon data total, which stays at 2 KB.
    document.icons.push_back({"/nowhere/Gone.app", "Gone", "gone.png", ""});
    std::string path = writeDocument("c.json", document.text());
    auto result = sandbox.run({"validate", path});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "✓ Valid configuration file\n"
                          "  Version:     1.0\n"
                          "  Export date: Jan 3, 2024, 6:40:00\u202FPM\n"
                          "  Aliases:     4\n"
                          "  Icons:       3\n"
                          "  Icon data:   2 KB\n"
                          "\n"
                          "Warnings:\n"
                          "  ⚠ Empty app name in alias entry\n"
                          "  ⚠ Empty alias name for ''\n"
                          "  ⚠ Empty alias name for 'Safari'\n"
                          "  ⚠ Empty app name in alias entry\n"
                          "  ⚠ Empty icon data for 'Gone'\n"
                          "  ⚠ App not found: /nowhere/Gone.app (Gone)\n");
}

TEST_F(ConfigCommands, ValidateOfACleanDocumentHasNoWarningsSection) {
    ConfigDocument document;
    std::string path = writeDocument("c.json", document.text());
    // The locale changes both the date format and the size text, so the "Zero KB" wording for no
    // icon data comes from locale-aware formatting. With no warnings, the Warnings heading is not
    // printed either.
    sandbox.environment["LANG"] = "de_DE.UTF-8";
    auto result = sandbox.run({"validate", path});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "✓ Valid configuration file\n"
                          "  Version:     1.0\n"
                          "  Export date: 03.01.2024, 18:40:00\n"
                          "  Aliases:     0\n"
                          "  Icons:       0\n"
                          "  Icon data:   Zero KB\n");
}

TEST_F(ConfigCommands, ValidateRefusesAnIsoDateOnStandardOutput) {
    auto json = sample().toJson();
    // A date written as text where a number is required is a type error. Validate reports it on
    // standard output and leaves standard error empty.
    json["exportDate"] = "2024-01-03T18:40:00Z";
    auto result = sandbox.run({"validate", writeDocument("c.json", json.dump())});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        result.out,
        "✗ Invalid configuration: Expected a number (seconds since 1 January 2001) at exportDate but found a "
        "string\n");
    EXPECT_EQ(result.err, "");
}

// Hostile input: each is refused clearly, quickly and without a crash, by validate
// (on standard output) and by import (on standard error), and import stages nothing.
TEST_F(ConfigCommands, BadInputIsRefusedQuickly) {
    // Puts the given text in the first icon's iconData, so each Base64 case differs from a valid
    // document in that field only.
    auto withIconData = [&](const std::string& data) {
        auto json = sample().toJson();
        json["cachedIcons"][0]["iconData"] = data;
        return json.dump();
    };
    // The 5 million levels of nesting are far past the 256 limit. The parser must stop at the
    // 257th bracket, column 257, instead of recursing until the stack overflows.
    std::string deep = std::string(5'000'000, '[') + std::string(5'000'000, ']');
    std::string invalidUTF8 = sample().text();
    // Replaces "Safari" in the text with an ill-formed UTF-8 sequence of the same meaning, which
    // the parser must reject.
    invalidUTF8.replace(invalidUTF8.find("Safari"), 6, "Saf\xC3\x28ri");
    struct Case {
        std::string name, bytes, description;
        // When not zero, the file is grown to this size with a hole, so the size check can be
        // tested without writing a gigabyte to disk.
        off_t sparseSize = 0; // extended with a hole to this size
    };
    const std::vector<Case> cases = {
        // Larger than any export: refused before a byte of it is read.
        {"huge", "{",
         "Cannot read " + sandbox.dir() +
             "/huge.json: larger than 1 GB, the limit for a configuration document",
         1'100'000'000},
        {"deep", deep, "Not valid JSON at line 1, column 257: nested more than 256 levels deep"},
        {"utf8", invalidUTF8,
         "Not valid JSON at line 4, column 23: syntax error while parsing value - invalid string: ill-formed "
         "UTF-8 "
         "byte"},
        {"whitespace", withIconData("eHh4\neHh4"),
         "Invalid Base64 at cachedIcons[0].iconData: white space at character 5"},
        {"padding", withIconData("eHh4eA="),
         "Invalid Base64 at cachedIcons[0].iconData: length of 7 characters is not a multiple of 4 (missing "
         "or "
         "extra '=' padding)"},
        {"overpadded", withIconData("eA==="),
         "Invalid Base64 at cachedIcons[0].iconData: more than two '=' padding "
         "characters"},
    };
    for (const auto& c : cases) {
        std::string path = writeDocument(c.name + ".json", c.bytes);
        if (c.sparseSize > 0) {
            // truncate grows the one-byte file to 1.1 billion bytes. That is above the 1 GB limit,
            // so the command must check the size before reading the file.
            ASSERT_EQ(::truncate(path.c_str(), c.sparseSize), 0);
        }
        for (const char* command : {"validate", "import"}) {
            auto start = std::chrono::steady_clock::now();
            auto result = sandbox.run({command, path});
            // Each run must finish in under two seconds, which rules out reading the huge file or
            // walking the deep nesting in full.
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LT(seconds, 2.0) << c.name << " " << command;
            EXPECT_EQ(result.status, 1) << c.name << " " << command << result.err;
            if (std::string(command) == "validate") {
                EXPECT_EQ(result.out, "✗ Invalid configuration: " + c.description + "\n") << c.name;
            } else {
                EXPECT_EQ(result.err, "Error: Invalid configuration file: " + c.description + "\n") << c.name;
            }
        }
        // Removing each file, above all the large sparse one, keeps the sandbox small for the
        // cases that follow.
        platform::removeItem(path);
    }
    // No case may leave a staged copy behind, even though import was run on every one of them.
    EXPECT_FALSE(platform::fileExists(configPath("imported_config.json")));
}

} // namespace
} // namespace mivora::testing
