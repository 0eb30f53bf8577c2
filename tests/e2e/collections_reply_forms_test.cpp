// The two forms of a reply name the same values: for each command of the
// catalog and the collections group, run once as text and once with --json on
// the same machine, every value the text shows is taken from the JSON document
// and must be found in the text.
#include "support/catalog_fixture.h"
#include "support/catalog_server.h"
#include "support/collection_fixture.h"
#include "support/sandbox.h"

#include <cctype>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace mivora::testing {
namespace {

using nlohmann::json;

// One machine: three applications, the catalog's "sunlight" collection and a
// search, and the local collection "alpha" (published as "alpha-remote") with a
// done icon and its dark variant, a done entry whose file is gone, a rejected
// and a pending one.
struct Machine {
    CatalogServer server;
    Sandbox sandbox;

    // Every case builds its own Machine, so the files one command writes (mark changes the
    // manifest, publish records its upload) never reach the next case.
    Machine() {
        useCatalog(sandbox, server);
        // Only notes and mail are also slugs of the catalog's icons, so the third application is
        // installed but has no icon in sunlight.
        for (const char* name : {"Notes", "Mail", "Xcode"})
            sandbox.addApp({.name = name});

        json sunlightIcons = json::array();
        for (const char* slug : {"notes", "mail", "safari"})
            sunlightIcons.push_back({{"appSlug", slug},
                                     {"appName", std::string("Sunlit ") + slug},
                                     {"iconUrl", server.url(std::string("/icons/") + slug + ".png")}});
        json sunlight = {{"slug", "sunlight"},
                         {"name", "Sunlight"},
                         {"description", "Warm tones"},
                         {"accent", "#fa0"},
                         {"previewIcons", json::array()},
                         {"icons", sunlightIcons}};
        server.route("GET", "/api/collections/sunlight", ScriptedResponse{200, sunlight.dump()});
        // dump() has already turned the detail into text for the route above, so this erase only
        // shapes the list entry, which carries no icons.
        sunlight.erase("icons");
        server.route("GET", "/api/collections",
                     ScriptedResponse{200, json{{"collections", json::array({sunlight})}}.dump()});
        server.route("POST", "/api/search",
                     ScriptedResponse{200, searchAnswer(server, {{"Notes", 10}, {"Notes Dark", 500}})});

        core::Json alpha = manifestDocument(
            "alpha", "Alpha",
            {{.key = "notes", .appName = "Notes", .status = "done", .dark = true},
             {.key = "ghost", .appName = "Ghost", .status = "done"},
             {.key = "mail", .appName = "Mail", .status = "rejected", .reason = "logo mutated"},
             {.key = "arc", .appName = "Arc", .status = "pending"}},
            "Hand drawn");
        // The publish record is what gives status its /remoteSlug, and it sends publish to the
        // alpha-remote addresses routed below.
        alpha["publish"] = {{"remoteSlug", "alpha-remote"}, {"publishedAt", "2026-03-02T10:00:00Z"}};
        writeCollection(sandbox, "alpha", alpha);
        const std::string folder = collectionFolder(sandbox, "alpha");
        // Only the notes files are written, so the done entry "ghost" has no file on disk.
        sandbox.writeFile(folder + "/icons/notes.png", "light png");
        sandbox.writeFile(folder + "/icons/notes@dark.png", "dark png");
        sandbox.writeFile(folder + "/publish-token", "tok-1");
        server.route("GET", "/api/collections/alpha-remote", ScriptedResponse{200, "{}"});
        server.route("PUT", "/api/collections/alpha-remote/icons/notes",
                     ScriptedResponse{200, R"({"ok": true, "slug": "alpha-remote", "appSlug": "notes",)"
                                           R"( "iconUrl": "https://x/notes.png"})"});
        // The finalize answer supplies shareUrl and note, which the publish case then looks for in
        // the text.
        server.route("POST", "/api/collections/alpha-remote/finalize",
                     ScriptedResponse{200, R"({"ok": true, "slug": "alpha-remote", "iconCount": 1,)"
                                           R"( "listed": false, "shareUrl": "https://x/c/alpha-remote",)"
                                           R"( "note": "Listed after review"})"});
    }
};

// The values at `path` ("/icons/*/appName": "*" stands for every element),
// absent and null ones left out.
std::vector<json> valuesAt(const json& document, const std::string& path) {
    // The frontier of values reached so far holds pointers into `document`, which outlives them;
    // each step replaces the whole frontier.
    std::vector<const json*> at = {&document};
    std::stringstream steps(path.substr(1));
    for (std::string step; std::getline(steps, step, '/');) {
        std::vector<const json*> next;
        for (const json* value : at) {
            if (step == "*" && value->is_array()) {
                for (const auto& element : *value)
                    next.push_back(&element);
            } else if (value->is_object() && value->contains(step)) {
                next.push_back(&value->at(step));
            }
        }
        at = std::move(next);
    }
    std::vector<json> values;
    for (const json* value : at) {
        // Null values are dropped so that the literal "null" is never searched for in the text.
        if (!value->is_null()) values.push_back(*value);
    }
    return values;
}

// A text as it stands in the text form; a number also not as part of a longer one.
bool shows(const std::string& text, const json& value) {
    // Strings match as substrings anywhere, so an empty string always counts as shown, because
    // find("") returns 0.
    if (value.is_string()) return text.find(value.get<std::string>()) != std::string::npos;
    // Every non-string is compared by its JSON text: a number 1 dumps as "1" and a boolean as
    // "true".
    const std::string number = value.dump();
    // Searching again from at + 1 tries every occurrence. In "10 done, 1 failed", the value 1 is
    // rejected at the "1" of "10" because a digit follows it, and accepted at the later "1".
    for (size_t at = text.find(number); at != std::string::npos; at = text.find(number, at + 1)) {
        // The cast to unsigned char keeps isdigit defined for the bytes of multi-byte UTF-8
        // characters such as "—" or "✓" in the text.
        bool digitBefore = at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1]));
        size_t end = at + number.size();
        bool digitAfter = end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]));
        if (!digitBefore && !digitAfter) return true;
    }
    return false;
}

TEST(ReplyForms, TheTextShowsTheValuesOfTheJSONDocument) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> shown; // paths into the JSON document
    };
    const std::vector<Case> cases = {
        {{"search-icons", "Notes"},
         {"/query", "/count", "/icons/*/appName", "/icons/*/downloads", "/icons/*/icnsUrl"}},
        {{"collections", "list"},
         {"/collections/*/slug", "/collections/*/name", "/collections/*/description",
          "/localCollections/*/slug", "/localCollections/*/name", "/localCollections/*/description"}},
        {{"collections", "show", "sunlight"},
         {"/name", "/slug", "/description", "/icons/*/appName", "/icons/*/appSlug", "/icons/*/iconUrl"}},
        {{"collections", "show", "alpha", "--installed"},
         {"/name", "/slug", "/description", "/icons/*/appName", "/icons/*/appSlug", "/icons/*/iconUrl"}},
        {{"collections", "apply", "sunlight", "--dry-run"},
         {"/collection/name", "/source", "/matched", "/matches/*/app/name", "/matches/*/app/path",
          "/matches/*/icon/appName"}},
        {{"collections", "status", "alpha"},
         {"/name", "/slug", "/done", "/pending", "/rejected", "/skipped", "/remoteSlug", "/icons/*/appName",
          "/icons/*/reason", "/installedAppsWithoutEntry/*"}},
        {{"collections", "mark", "alpha", "Arc", "--status", "skipped", "--reason", "no extractable icon"},
         {"/appName", "/status", "/reason"}},
        {{"collections", "publish", "alpha"},
         {"/slug", "/uploaded", "/failed", "/errors/*", "/skippedDarkVariants", "/shareUrl", "/note"}},
    };
    for (const auto& c : cases) {
        // The group and the subcommand label the failures; every case has at least two arguments.
        const std::string name = c.arguments[0] + " " + c.arguments[1];
        Machine machine;
        // The text run comes before the JSON run on the same machine, so for mark the JSON reply
        // describes the second, repeated marking.
        auto text = machine.sandbox.run(c.arguments);
        std::vector<std::string> withJSON = c.arguments;
        withJSON.push_back("--json");
        auto document = machine.sandbox.run(withJSON);
        // ASSERT stops the whole test at the first command that fails, so the cases after it are
        // not run.
        ASSERT_EQ(text.status, 0) << name << ": " << text.err;
        ASSERT_EQ(document.status, 0) << name << ": " << document.err;
        // parse throws on output that is not JSON, which fails the test with an exception rather
        // than a message.
        json reply = json::parse(document.out);
        for (const auto& path : c.shown) {
            std::vector<json> values = valuesAt(reply, path);
            // Without this check, a path that reaches nothing would pass, because the loop below
            // would have no values to test.
            EXPECT_FALSE(values.empty()) << name << ": nothing at " << path;
            for (const auto& value : values)
                EXPECT_TRUE(shows(text.out, value)) << name << ": " << path << " = " << value << " in\n"
                                                    << text.out;
        }
    }
}

} // namespace
} // namespace mivora::testing
