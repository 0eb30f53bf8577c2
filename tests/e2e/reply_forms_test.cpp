// A command's two forms come from one reply record: on the same stage, what its
// --json document says is what its text says, value for value.
#include "core/json.h"
#include "support/icon_cache_fixture.h"
#include "support/icon_commands_fixture.h"
#include "support/icon_fixtures.h"
#include "support/sandbox.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace mivora::testing {
namespace {

using core::Json;

// Strings come back bare and every other value as its JSON dump, so a count of 2 becomes "2" and
// true becomes "true", the way they are looked for in the text.
std::string text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Only checks that the piece appears somewhere in the text, not where. On failure it prints the
// whole text, so a missing line can be seen in context.
void expectNames(const std::string& out, const std::string& piece) {
    EXPECT_NE(out.find(piece), std::string::npos) << "the text lacks \"" << piece << "\":\n" << out;
}

// One command's stage and the rule that ties its two outputs together. The stage is built once per
// case in a fresh sandbox, and the command then runs twice on it: JSON first, then text.
struct Case {
    const char* name;
    // The stage; returns the command line without --json.
    std::function<std::vector<std::string>(const Sandbox&)> prepare;
    // Sets the stage again before each form, where the command changes it.
    std::function<void(const Sandbox&)> again;
    // The text, given what the JSON document says.
    std::function<void(const Json& json, const std::string& out)> agree;
};

TEST(ReplyForms, TheTextSaysWhatTheJSONSays) {
    // The returned bundle path goes unused by every case that calls this; only the app's presence
    // matters.
    const auto addNotes = [](const Sandbox& sandbox) { return sandbox.addApp({.name = "Notes"}); };
    // Writes a one-entry icon cache for Notes and the image files it names. A nullopt dark name
    // leaves the entry with no dark variant, which decides what remove-dark-icon finds.
    const auto cacheNotes = [](const Sandbox& sandbox, std::optional<std::string> dark) {
        FixtureCacheEntry entry{.appPath = sandbox.rootPath("/Applications/Notes.app"),
                                .appName = "Notes",
                                .iconFileName = "notes.png",
                                .darkIconFileName = std::move(dark)};
        writeIconCache(sandbox, {entry});
        writeCachedImages(sandbox, {entry});
    };
    // Builds a check for commands whose text is one line: the mark, then the JSON message. With
    // mark "✓ " and message "Set icon for Notes", the text must be exactly "✓ Set icon for
    // Notes\n". It also checks that the message names the app.
    const auto messageLine = [](const char* mark) {
        return [mark](const Json& json, const std::string& out) {
            EXPECT_EQ(out, mark + text(json["message"]) + "\n");
            expectNames(text(json["message"]), text(json["app"]["name"]));
        };
    };
    const Case cases[] = {
        {"apps",
         [](const Sandbox& sandbox) {
             sandbox.addApp({.name = "Arc", .bundleId = "company.thebrowser.Browser"});
             sandbox.addApp({.name = "Notes"});
             return std::vector<std::string>{"apps"};
         },
         nullptr,
         [](const Json& json, const std::string& out) {
             // The header's count is taken from the JSON, so it must agree with the number of apps
             // the JSON lists.
             expectNames(out, "Installed Apps (" + text(json["count"]) + "):\n");
             for (const auto& app : json["apps"]) {
                 // An app without a bundleId gets no bracketed part. Notes, added here without
                 // one, must read "  Notes\n    <path>\n".
                 std::string id = app.contains("bundleId") ? " [" + text(app["bundleId"]) + "]" : "";
                 expectNames(out, "  " + text(app["name"]) + id + "\n    " + text(app["path"]) + "\n");
             }
         }},
        {"list",
         [&](const Sandbox& sandbox) {
             writeAliases(sandbox, {{"Arc", "Browser"}, {"Notes", "Jotter"}});
             addNotes(sandbox);
             cacheNotes(sandbox, "notes-dark.png");
             return std::vector<std::string>{"list"};
         },
         nullptr,
         [](const Json& json, const std::string& out) {
             // With the two aliases written above, this expects "Aliases (2):" followed by one
             // arrow line per alias.
             expectNames(out, "Aliases (" + std::to_string(json["aliases"].size()) + "):\n");
             for (const auto& alias : json["aliases"])
                 expectNames(out, "  " + text(alias["appName"]) + " → " + text(alias["aliasName"]) + "\n");
             expectNames(out, "Cached Icons (" + std::to_string(json["cachedIcons"].size()) + "):\n");
             for (const auto& icon : json["cachedIcons"])
                 expectNames(out,
                             "  " + text(icon["appName"]) + "\n    Path:   " + text(icon["appPath"]) + "\n");
         }},
        {"status",
         [](const Sandbox& sandbox) {
             sandbox.installFakeSudo(); // no rule: sudo asks for a password
             sandbox.installHelperFiles();
             writeAliases(sandbox, {{"Arc", "Browser"}});
             return std::vector<std::string>{"status", "-v"};
         },
         nullptr,
         [](const Json& json, const std::string& out) {
             // The JSON boolean picks which of the two marks the text must contain, so a false in
             // JSON with a tick in the text fails.
             auto said = [&](const char* key, const char* yes, const char* no) {
                 expectNames(out, json[key].get<bool>() ? yes : no);
             };
             said("helperFilesInstalled", "✓ Installed", "✗ Missing");
             said("sudoConfigured", "✓ Configured", "✗ Not configured");
             said("setupReady", "✓ Ready", "✗ Run Mivora app to complete setup");
             expectNames(out, "  Aliases:       " + text(json["aliases"]) + "\n");
             expectNames(out, "  Cached icons:  " + text(json["cachedIcons"]) + "\n");
             // Paths are only looked for anywhere in the text, since their labels and spacing are
             // not pinned here.
             for (const char* key : {"configDir", "cacheDir", "helperScript", "fileicon", "appDefaults"})
                 expectNames(out, text(json["paths"][key]));
         }},
        {"extract-icon",
         [](const Sandbox& sandbox) {
             addAppWithIcon(sandbox, "Paint", typicalIcns());
             return std::vector<std::string>{"extract-icon", "Paint", "--out", sandbox.homePath("paint.png"),
                                             "--size",       "256"};
         },
         nullptr,
         [](const Json& json, const std::string& out) {
             // The whole text is compared exactly, with source, output and dimensions all taken
             // from the JSON.
             EXPECT_EQ(out, "✓ Extracted icon for " + text(json["app"]["name"]) + "\n  Source: " +
                                text(json["sourceIcns"]) + "\n  Output: " + text(json["outputPath"]) + " (" +
                                text(json["width"]) + "x" + text(json["height"]) + ")\n");
         }},
        {"quit-app, not running",
         [&](const Sandbox& sandbox) {
             addNotes(sandbox);
             // Notes is never launched, so a zero wait gives the not-running reply at once. Its
             // text is the bare message with no mark.
             return std::vector<std::string>{"quit-app", "Notes", "--wait", "0"};
         },
         nullptr,
         [](const Json& json, const std::string& out) {
             EXPECT_FALSE(json["wasRunning"].get<bool>());
             EXPECT_EQ(out, text(json["message"]) + "\n");
         }},
        {"set-icon",
         [&](const Sandbox& sandbox) {
             prepareIconCommands(sandbox, false);
             addNotes(sandbox);
             return std::vector<std::string>{"set-icon", "Notes",
                                             writeIcon(sandbox, sandbox.homePath("i.png")), "--no-refresh"};
         },
         nullptr, messageLine("✓ ")},
        {"remove-icon with cached icons",
         [&](const Sandbox& sandbox) {
             // The JSON run clears the cache. The again step rewrites it before each form, so the
             // text run also finds cached icons and prints its second line.
             prepareIconCommands(sandbox, false);
             addNotes(sandbox);
             return std::vector<std::string>{"remove-icon", "Notes", "--no-refresh"};
         },
         [&](const Sandbox& sandbox) { cacheNotes(sandbox, std::nullopt); },
         [](const Json& json, const std::string& out) {
             EXPECT_TRUE(json["removedCache"].get<bool>());
             // The "Cleared Mivora cache" line is expected only because removedCache is true in
             // the JSON.
             EXPECT_EQ(out, "✓ " + text(json["message"]) + "\n  Cleared Mivora cache\n");
         }},
        {"remove-icon without",
         [&](const Sandbox& sandbox) {
             prepareIconCommands(sandbox, false);
             addNotes(sandbox);
             return std::vector<std::string>{"remove-icon", "Notes", "--no-refresh"};
         },
         nullptr,
         [](const Json& json, const std::string& out) {
             EXPECT_FALSE(json["removedCache"].get<bool>());
             EXPECT_EQ(out, "✓ " + text(json["message"]) + "\n");
         }},
        {"remove-dark-icon, a dark variant",
         [&](const Sandbox& sandbox) {
             // The dark variant is cached again before each form, because the first run removes
             // it.
             prepareIconCommands(sandbox, true);
             addNotes(sandbox);
             return std::vector<std::string>{"remove-dark-icon", "Notes"};
         },
         [&](const Sandbox& sandbox) { cacheNotes(sandbox, "notes-dark.png"); },
         [&](const Json& json, const std::string& out) {
             EXPECT_TRUE(json["removedDarkVariant"].get<bool>());
             messageLine("✓ ")(json, out);
         }},
        {"remove-dark-icon, none",
         [&](const Sandbox& sandbox) {
             prepareIconCommands(sandbox, true);
             addNotes(sandbox);
             // The cache is written once without a dark name. Neither run has anything to remove,
             // so no again step is needed.
             cacheNotes(sandbox, std::nullopt);
             return std::vector<std::string>{"remove-dark-icon", "Notes"};
         },
         nullptr,
         [&](const Json& json, const std::string& out) {
             EXPECT_FALSE(json["removedDarkVariant"].get<bool>());
             // An empty mark: when nothing was removed, the text is the message alone.
             messageLine("")(json, out);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sandbox per case keeps one case's apps, aliases and caches out of the next.
        Sandbox sandbox;
        std::vector<std::string> arguments = c.prepare(sandbox);
        // Both forms run the same words except for the trailing --json. Each must exit 0 and write
        // nothing to stderr.
        auto form = [&](bool json) {
            if (c.again) c.again(sandbox);
            std::vector<std::string> words = arguments;
            if (json) words.push_back("--json");
            RunResult result = sandbox.run(words);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            return result.out;
        };
        // The JSON form runs first and the text form second. Cases whose command changes the stage
        // rely on their again step to give the second run the same starting point.
        Json document = Json::parse(form(true));
        c.agree(document, form(false));
    }
}

} // namespace
} // namespace mivora::testing
