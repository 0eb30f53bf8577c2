// `mivora collections publish` and `unpublish` against a local catalog
// service: the exact requests with their bearer token, the token file, resuming
// a publish, a remote copy that has gone, per-icon failures and the error texts.
#include "core/json_tree.h"
#include "platform/filesystem.h"
#include "support/catalog_server.h"
#include "support/collection_fixture.h"
#include "support/icns_writer.h"
#include "support/lock_waiters.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace mivora::testing {
namespace {

// Runs the collections publish and unpublish commands end to end in a sandbox whose API base URL
// points at a local scripted catalog server, then checks exit status, stdout, stderr, the requests
// the server recorded, the manifest's publish record and the token file. The fixture stages one
// collection and has helpers that script the create, upload and finalize replies and that fake an
// earlier publication, so each test routes only what its path needs before running the command.
// The lock tests hold the collection folder's lock, edit the manifest while publish waits, then
// release it. kRateLimited is the hint expected after any HTTP 429 text, for a create or an
// upload.
const std::string kRateLimited = " (rate limited — wait a bit and re-run; publish resumes where it left off)";
// The closing line printed after the share link; a "note" field in the finalize reply takes its
// place in the JSON output.
const std::string kDefaultNote = "Live at its direct link; appears in public listings after review.";

// Each test gets a fresh sandbox, a fresh catalog server and a freshly written collection.
class CollectionsPublish : public ::testing::Test {
protected:
    Sandbox sandbox;
    CatalogServer server;
    // Members initialise in declaration order, so sandbox must stay declared above this line.
    std::string folder = collectionFolder(sandbox, "naruto");
    // The token lives inside the collection folder, so renaming the folder moves the token with
    // it.
    std::string tokenFile = folder + "/publish-token";

    void SetUp() override {
        // Later tests overwrite this variable to try other base URLs or a per-case server.
        sandbox.environment["MIVORA_API_BASE_URL"] = server.url("/api");
        writeNaruto();
    }

    // Three done entries (one with a dark variant), one pending, one rejected.
    void writeNaruto() {
        // Only "done" entries are published, so three uploads are expected; zoom and arc have no
        // icon file and must never be sent.
        writeCollection(
            sandbox, "naruto",
            manifestDocument("naruto", "Naruto",
                             {{.key = "xcode", .appName = "Xcode", .status = "done"},
                              {.key = "notion", .appName = "Notion", .status = "done", .dark = true},
                              {.key = "safari", .appName = "Safari", .status = "done"},
                              {.key = "zoom", .appName = "Zoom", .status = "pending"},
                              {.key = "arc", .appName = "Arc", .status = "rejected"}}));
        // Every done entry gets a light icon; the run uploads them in key order (notion, safari,
        // xcode), not manifest order.
        for (const char* key : {"xcode", "notion", "safari"})
            sandbox.writeFile(folder + "/icons/" + key + ".png", iconBytes(key));
        // The dark variant exists on disk but is only counted as skipped, never uploaded.
        sandbox.writeFile(folder + "/icons/notion@dark.png", "dark bytes");
    }

    // Distinct bytes per key let a request body be matched to the icon it carries.
    static std::string iconBytes(const std::string& key) { return "png bytes of " + key; }

    // Scripts the 201 create reply; the assigned slug may differ from the requested one, and the
    // unknown "extra" key checks that extra reply fields are tolerated.
    void routeCreate(const std::string& assignedSlug, const std::string& token) {
        server.route("POST", "/api/collections",
                     ScriptedResponse{201, R"({"slug": ")" + assignedSlug +
                                               R"(", "name": "Naruto", "publishToken": ")" + token +
                                               R"(", "extra": 1})"});
    }
    // Routes one PUT per done key with the given status, except that the key named in failing gets
    // 429 with failure as its body.
    void routeUploads(const std::string& remote, int status = 200, const std::string& failing = "",
                      const std::string& failure = "") {
        for (const char* key : {"xcode", "notion", "safari"}) {
            std::string k = key;
            ScriptedResponse ok{status, R"({"ok": true, "slug": ")" + remote + R"(", "appSlug": ")" + k +
                                            R"(", "iconUrl": "https://x/)" + k + R"(.png"})"};
            if (k == failing) ok = ScriptedResponse{429, failure};
            server.route("PUT", "/api/collections/" + remote + "/icons/" + k, ok);
        }
    }
    // extra is raw JSON text spliced after shareUrl, so it must begin with a comma. The returned
    // shareUrl is on another host, yet the tests expect the printed link to be built on the
    // configured server's origin.
    void routeFinalize(const std::string& remote, const std::string& extra = "") {
        server.route("POST", "/api/collections/" + remote + "/finalize",
                     ScriptedResponse{200, R"({"ok": true, "slug": ")" + remote +
                                               R"(", "iconCount": 3, "listed": false, "shareUrl": )"
                                               R"("https://legacy-origin-store.catalog.mivora.example/c/)" +
                                               remote + "\"" + extra + "}"});
    }
    // Fakes an earlier publish by writing a publish record and, when given, the token file;
    // nullopt leaves any existing token file as it is.
    void publishedAs(const std::string& remote, const std::optional<std::string>& token) {
        core::Json manifest = readManifest(sandbox, "naruto");
        manifest["publish"] = {{"remoteSlug", remote}, {"publishedAt", "2026-03-02T10:00:00Z"}};
        writeCollection(sandbox, "naruto", manifest);
        if (token) sandbox.writeFile(tokenFile, *token);
    }

    // Lists every request since this server started, in order, so a test that runs twice slices
    // from a saved count.
    std::vector<std::string> requestLines() {
        std::vector<std::string> lines;
        for (const auto& request : server.requests())
            lines.push_back(request.method + " " + request.path);
        return lines;
    }
};

TEST_F(CollectionsPublish, FirstPublishCreatesUploadsTheLightIconsAndFinalises) {
    routeCreate("naruto", "tok-1");
    routeUploads("naruto");
    routeFinalize("naruto");
    // With no publish record on file, the run must start with a create.
    auto result = sandbox.run({"collections", "publish", "naruto"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "✓ Created remote collection \"Naruto\" (naruto)\n"
              "  ↑ notion (1/3)\n"
              "  ↑ safari (2/3)\n"
              "  ↑ xcode (3/3)\n"
              "✓ Published 3 icon(s) as \"naruto\"\n"
              "  Note: 1 dark variant(s) stay local — the public catalog hosts light icons for now.\n"
              "  Share: " +
                  server.url("/c/naruto") + "\n  " + kDefaultNote + "\n");
    EXPECT_EQ(result.err, "");

    auto requests = server.requests();
    EXPECT_EQ(requestLines(),
              (std::vector<std::string>{"POST /api/collections", "PUT /api/collections/naruto/icons/notion",
                                        "PUT /api/collections/naruto/icons/safari",
                                        "PUT /api/collections/naruto/icons/xcode",
                                        "POST /api/collections/naruto/finalize"}));
    // Asserted before indexing so a short list stops the test instead of reading past the end.
    ASSERT_EQ(requests.size(), 5u);
    // The create body carries an empty description, a default accent and the requested slug.
    EXPECT_EQ(nlohmann::json::parse(requests[0].body),
              nlohmann::json::parse(
                  R"({"name": "Naruto", "description": "", "accent": "#8b8b8b", "slug": "naruto"})"));
    EXPECT_EQ(requests[0].headers["Content-Type"], "application/json");
    // No token exists before the create, so that request goes unauthenticated.
    EXPECT_FALSE(requests[0].headers.contains("Authorization"));
    // Requests 1 to 3 are the uploads, each authorised with the token the create returned.
    for (size_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(requests[i].headers["Authorization"], "Bearer tok-1");
        EXPECT_EQ(requests[i].headers["Content-Type"], "image/png");
    }
    EXPECT_EQ(requests[1].body, iconBytes("notion")); // the light icon, never notion@dark.png
    EXPECT_EQ(requests[3].body, iconBytes("xcode"));
    EXPECT_EQ(requests[4].headers["Authorization"], "Bearer tok-1");
    // Finalize sends an empty body, states a zero length and carries no content type.
    EXPECT_EQ(requests[4].body, "");
    EXPECT_EQ(requests[4].headers["Content-Length"], "0"); // an empty body, said so
    EXPECT_FALSE(requests[4].headers.contains("Content-Type"));

    // The token is stored exactly as received, with no trailing line break.
    EXPECT_EQ(sandbox.readFile(tokenFile), "tok-1");
    struct stat info {};
    ASSERT_EQ(::stat(tokenFile.c_str(), &info), 0);
    // Only the owner may read or write the token file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    core::Json publish = readManifest(sandbox, "naruto")["publish"];
    EXPECT_EQ(keysOf(publish), (std::vector<std::string>{"finalizedAt", "publishedAt", "remoteSlug"}));
    EXPECT_EQ(publish["remoteSlug"], "naruto");
    // No earlier record was written here, so publishedAt must be a freshly stamped value, not the
    // fixed stamp publishedAs writes.
    EXPECT_NE(publish["publishedAt"], "2026-03-02T10:00:00Z");
}

TEST_F(CollectionsPublish, ARerunReusesTheRemoteCollectionAndTokenAndPrintsOnlyJSON) {
    // The stored token ends with a line break, which must be trimmed before use.
    publishedAs("naruto", "tok-1\n");
    // A 200 from the status call means the remote collection still exists, so no create follows.
    server.route("GET", "/api/collections/naruto", ScriptedResponse{200, "{}"});
    routeUploads("naruto");
    routeFinalize("naruto", R"(, "note": "Listed after review")");
    // With --json, stdout must hold only the JSON reply; any progress line would make the parse
    // below fail.
    auto result = sandbox.run({"collections", "publish", "naruto", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    core::Json reply = core::Json::parse(result.out);
    EXPECT_EQ(keysOf(reply),
              (std::vector<std::string>{"errors", "failed", "listed", "note", "remoteSlug", "shareUrl",
                                        "skippedDarkVariants", "slug", "success", "uploaded"}));
    nlohmann::json expected =
        nlohmann::json::parse(R"({"success": true, "slug": "naruto", "remoteSlug": "naruto",
        "uploaded": 3, "failed": 0, "skippedDarkVariants": 1, "listed": false, "note": "Listed after review",
        "errors": []})");
    // shareUrl is built on the local server's origin, not taken from the finalize reply.
    expected["shareUrl"] = server.url("/c/naruto");
    EXPECT_EQ(nlohmann::json::parse(result.out), expected);
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"GET /api/collections/naruto",
                                                        "PUT /api/collections/naruto/icons/notion",
                                                        "PUT /api/collections/naruto/icons/safari",
                                                        "PUT /api/collections/naruto/icons/xcode",
                                                        "POST /api/collections/naruto/finalize"}));
    // The status check is sent without the token.
    EXPECT_FALSE(server.requests()[0].headers.contains("Authorization"));
    EXPECT_EQ(server.requests()[1].headers["Authorization"], "Bearer tok-1"); // the line break is trimmed
    core::Json publish = readManifest(sandbox, "naruto")["publish"];
    // A rerun keeps the first publishedAt and only adds finalizedAt.
    EXPECT_EQ(publish["publishedAt"], "2026-03-02T10:00:00Z"); // kept from the first publish
    EXPECT_TRUE(publish.contains("finalizedAt"));
}

TEST_F(CollectionsPublish, ATakenSlugPublishesUnderTheAssignedOne) {
    routeCreate("naruto-2", "tok-2");
    routeUploads("naruto-2");
    routeFinalize("naruto-2");
    auto result = sandbox.run({"collections", "publish", "naruto"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Compares everything printed before the first upload line.
    EXPECT_EQ(result.out.substr(0, result.out.find("  ↑")),
              "✓ Created remote collection \"Naruto\" (naruto-2)\n"
              "  (slug was taken — published as naruto-2)\n");
    EXPECT_NE(result.out.find("✓ Published 3 icon(s) as \"naruto-2\"\n"), std::string::npos) << result.out;
    EXPECT_EQ(readManifest(sandbox, "naruto")["publish"]["remoteSlug"], "naruto-2");
    EXPECT_EQ(requestLines().back(), "POST /api/collections/naruto-2/finalize");
}

TEST_F(CollectionsPublish, AVanishedRemoteIsForgottenBeforeAFreshCreate) {
    publishedAs("old", "old-token");
    // A 404 on the status call marks the remote as gone.
    server.route("GET", "/api/collections/old", ScriptedResponse{404, R"({"error": "gone"})"});
    // The create then fails, and a non-JSON body adds nothing to the error text.
    server.route("POST", "/api/collections", ScriptedResponse{500, "upstream exploded"});
    auto failed = sandbox.run({"collections", "publish", "naruto"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out,
              "Remote collection missing — creating a fresh publish on " + server.url("/api") + "\n");
    EXPECT_EQ(failed.err, "Error: Could not create collection: HTTP 500\n");
    // Forgotten and saved before the create was tried.
    EXPECT_EQ(readManifest(sandbox, "naruto")["publish"], core::Json::object());
    EXPECT_FALSE(platform::fileExists(tokenFile));

    // The failed run removed the record and token, so they are written again for the second half.
    publishedAs("old", "old-token");
    routeCreate("naruto", "new-token");
    routeUploads("naruto");
    routeFinalize("naruto");
    auto result = sandbox.run({"collections", "publish", "naruto"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, result.out.find("  ↑")),
              "Remote collection missing — creating a fresh publish on " + server.url("/api") +
                  "\n✓ Created remote collection \"Naruto\" (naruto)\n");
    EXPECT_EQ(sandbox.readFile(tokenFile), "new-token");
    EXPECT_EQ(readManifest(sandbox, "naruto")["publish"]["remoteSlug"], "naruto");
}

TEST_F(CollectionsPublish, AnUnknownRemoteStatusKeepsTheRemoteOnlyWithAToken) {
    // No token file exists yet at this point.
    publishedAs("naruto", std::nullopt);
    server.route("GET", "/api/collections/naruto", ScriptedResponse{500, "{}"});
    routeCreate("naruto-3", "tok-3");
    routeUploads("naruto-3");
    routeFinalize("naruto-3");
    // No token on file (a blank file is none): a new create, without the "missing" line.
    sandbox.writeFile(tokenFile, " \n\t");
    auto created = sandbox.run({"collections", "publish", "naruto"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.out.substr(0, created.out.find('\n')),
              "✓ Created remote collection \"Naruto\" (naruto-3)");
    EXPECT_EQ(requestLines()[0], "GET /api/collections/naruto");
    EXPECT_EQ(requestLines()[1], "POST /api/collections");

    // With a token, an unanswered status call counts as an existing collection.
    publishedAs("naruto", "tok-1");
    // With a real token, a 503 that gives no answer is treated as an existing collection and
    // reused.
    server.route("GET", "/api/collections/naruto", ScriptedResponse{503, ""});
    routeUploads("naruto");
    routeFinalize("naruto");
    // Requests from the first half stay recorded, so only those after this count are compared.
    size_t before = server.requests().size();
    auto reused = sandbox.run({"collections", "publish", "naruto"});
    ASSERT_EQ(reused.status, 0) << reused.err;
    auto lines = requestLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              (std::vector<std::string>{
                  "GET /api/collections/naruto", "PUT /api/collections/naruto/icons/notion",
                  "PUT /api/collections/naruto/icons/safari", "PUT /api/collections/naruto/icons/xcode",
                  "POST /api/collections/naruto/finalize"}));
}

TEST_F(CollectionsPublish, FailedUploadsAreCollectedAndFinaliseStillRuns) {
    publishedAs("naruto", "tok-1");
    server.route("GET", "/api/collections/naruto", ScriptedResponse{200, "{}"});
    // Only notion's upload is answered with 429 and an error body.
    routeUploads("naruto", 200, "notion", R"({"error": "slow down"})");
    routeFinalize("naruto");
    // A missing staged file fails locally, so no upload request is made for xcode.
    platform::removeItem(folder + "/icons/xcode.png");
    auto result = sandbox.run({"collections", "publish", "naruto"});
    // Per-icon failures still exit with status 0.
    ASSERT_EQ(result.status, 0) << result.err;
    // The counter advances only for icons that uploaded, over the three done entries: safari,
    // uploaded first, shows 1/3. Each failure line joins the reply's error string with the
    // rate-limit hint.
    EXPECT_EQ(result.out,
              "  ↑ safari (1/3)\n"
              "Published 1 icon(s); 2 failed:\n"
              "  ✗ notion: Could not upload notion: HTTP 429: slow down" +
                  kRateLimited +
                  "\n"
                  "  ✗ xcode: staged icon file missing\n"
                  "Re-run `mivora collections publish naruto` to retry the failures.\n"
                  "  Note: 1 dark variant(s) stay local — the public catalog hosts light icons for now.\n"
                  "  Share: " +
                  server.url("/c/naruto") + "\n  " + kDefaultNote + "\n");
    // Finalize runs even after failed uploads.
    EXPECT_EQ(requestLines().back(), "POST /api/collections/naruto/finalize");

    // The same routes fail again, and the JSON reply reports the run as unsuccessful.
    auto json = sandbox.run({"collections", "publish", "naruto", "--json"});
    core::Json reply = core::Json::parse(json.out);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["uploaded"], 1);
    EXPECT_EQ(reply["failed"], 2);
    EXPECT_EQ(reply["skippedDarkVariants"], 1);
    EXPECT_EQ(reply["errors"], core::Json::parse(R"(["notion: Could not upload notion: HTTP 429: slow down)" +
                                                 kRateLimited + R"(", "xcode: staged icon file missing"])"));
}

TEST_F(CollectionsPublish, AFailedFinaliseEndsTheRunAndARerunResumes) {
    routeCreate("naruto", "tok-1");
    routeUploads("naruto");
    // An HTML error body adds nothing to the message, which shows only the status.
    server.route("POST", "/api/collections/naruto/finalize",
                 ScriptedResponse{500, "<html>oops</html>", "text/html"});
    auto failed = sandbox.run({"collections", "publish", "naruto"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Error: Could not finalize collection: HTTP 500\n");
    // Every upload went through before finalize failed.
    EXPECT_NE(failed.out.find("  ↑ xcode (3/3)\n"), std::string::npos);
    core::Json publish = readManifest(sandbox, "naruto")["publish"];
    // The remote slug and token were saved before finalize, so a rerun can resume; finalizedAt
    // stays unset.
    EXPECT_EQ(publish["remoteSlug"], "naruto");
    EXPECT_FALSE(publish.contains("finalizedAt"));
    EXPECT_EQ(sandbox.readFile(tokenFile), "tok-1");

    // The resumed run checks status, so that route is needed now.
    server.route("GET", "/api/collections/naruto", ScriptedResponse{200, "{}"});
    routeFinalize("naruto");
    size_t before = server.requests().size();
    auto resumed = sandbox.run({"collections", "publish", "naruto"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(requestLines()[before], "GET /api/collections/naruto");
    // Five new requests: status, three uploads and finalize, with no second create.
    EXPECT_EQ(requestLines().size(), before + 5); // status, three uploads, finalise: no second create
    EXPECT_TRUE(readManifest(sandbox, "naruto")["publish"].contains("finalizedAt"));
}

TEST_F(CollectionsPublish, ServiceAndAddressErrorTexts) {
    // One error case: the base URL to use, the scripted create reply and the expected error text.
    struct Case {
        const char* name;
        std::string base;
        ScriptedResponse create;
        std::string error;
    };
    // An error string is appended and a numeric one is dropped; 429 gets the hint even with a
    // non-JSON body; a 201 without a token is a missing-key error. Spaces, a leading slash,
    // trailing slashes and a line break around the base URL are trimmed; the last two cases script
    // no reply because nothing reaches the server.
    const std::vector<Case> cases = {
        {"error string",
         server.url("/api"),
         {403, R"({"error": "forbidden", "message": "m"})"},
         "Could not create collection: HTTP 403: forbidden"},
        {"error number",
         server.url("/api"),
         {500, R"({"error": 42})"},
         "Could not create collection: HTTP 500"},
        {"rate limited",
         server.url("/api"),
         {429, "too many"},
         "Could not create collection: HTTP 429" + kRateLimited},
        {"reply without token",
         server.url("/api"),
         {201, R"({"slug": "naruto", "name": "Naruto"})"},
         "Missing required key at publishToken"},
        {"slashes trimmed",
         "  /" + server.url("/api") + "//\n",
         {400, R"({"error": "bad"})"},
         "Could not create collection: HTTP 400: bad"},
        {"not HTTP", "ftp://127.0.0.1/api", {}, "No HTTP response while trying to create collection."},
        {"not a URL", "no scheme here", {}, "Bad API base URL."},
    };
    for (const auto& c : cases) {
        server.route("POST", "/api/collections", c.create);
        sandbox.environment["MIVORA_API_BASE_URL"] = c.base;
        // Even with --json, failures go to stderr and stdout stays empty.
        auto result = sandbox.run({"collections", "publish", "naruto", "--json"});
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(result.err, "Error: " + c.error + "\n") << c.name;
    }
    // No failing case ever left a token file, including the 201 without a token.
    EXPECT_FALSE(platform::fileExists(tokenFile));
}

TEST_F(CollectionsPublish, NothingIsSentWithoutADoneEntryOrACollection) {
    // Entry "a" has the default status and "b" is skipped, so none is done.
    writeCollection(
        sandbox, "draft",
        manifestDocument("draft", "Draft",
                         {{.key = "a", .appName = "A"}, {.key = "b", .appName = "B", .status = "skipped"}}));
    auto nothing = sandbox.run({"collections", "publish", "draft"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.err,
              "Error: Nothing to publish — no staged icons. Run `mivora collections add` first.\n");
    auto missing = sandbox.run({"collections", "publish", "nowhere"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "Error: No local collection named 'nowhere'. Run `mivora collections create` first.\n");
    // Neither refusal contacted the server.
    EXPECT_TRUE(server.requests().empty());
}

// What publish uploads is decided from the manifest as it stands once the
// collection's turn has come, not as it stood while the run waited for it.
TEST_F(CollectionsPublish, DecidesFromTheManifestAsItStandsOnceItsTurnComes) {
    // A change to the manifest made while publish waits, and the outcome it must lead to.
    struct Case {
        std::string title;
        std::function<void(core::Json&)> change; // made while publish waits
        int status;
        std::string out, err;
        std::vector<std::string> requests;
    } cases[] = {
        {"one entry rejected, one removed, one added",
         [](core::Json& manifest) {
             manifest["icons"]["notion"]["status"] = "rejected";
             manifest["icons"].erase("safari");
             manifest["icons"]["zoom"]["status"] = "done";
         },
         0,
         "✓ Created remote collection \"Naruto\" (naruto)\n"
         "  ↑ xcode (1/2)\n"
         "  ↑ zoom (2/2)\n"
         "✓ Published 2 icon(s) as \"naruto\"\n"
         "  Share: URL/c/naruto\n  " +
             kDefaultNote + "\n",
         "",
         {"POST /api/collections", "PUT /api/collections/naruto/icons/xcode",
          "PUT /api/collections/naruto/icons/zoom", "POST /api/collections/naruto/finalize"}},
        {"every done entry gone",
         [](core::Json& manifest) {
             manifest["icons"].erase("xcode");
             manifest["icons"].erase("notion");
             manifest["icons"]["safari"]["status"] = "skipped";
         },
         1,
         "",
         "Error: Nothing to publish — no staged icons. Run `mivora collections add` first.\n",
         {}},
    };
    // Cases share the fixture, so every per-case input is rebuilt inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The previous case edited the manifest, so it is written again.
        writeNaruto();
        // Zoom gets an icon so that it can be uploaded once the change marks it done.
        sandbox.writeFile(folder + "/icons/zoom.png", iconBytes("zoom"));
        // With no token, each case starts as a fresh publish with a create.
        platform::removeItemQuietly(tokenFile);
        // A server per case keeps each case's recorded requests apart.
        CatalogServer service;
        sandbox.environment["MIVORA_API_BASE_URL"] = service.url("/api");
        service.route(
            "POST", "/api/collections",
            ScriptedResponse{201, R"({"slug": "naruto", "name": "Naruto", "publishToken": "tok-1"})"});
        for (const char* key : {"xcode", "notion", "safari", "zoom"})
            service.route("PUT", std::string("/api/collections/naruto/icons/") + key,
                          ScriptedResponse{200, R"({"ok": true, "slug": "naruto", "appSlug": ")" +
                                                    std::string(key) +
                                                    R"(", "iconUrl": "https://x/a.png"})"});
        service.route("POST", "/api/collections/naruto/finalize",
                      ScriptedResponse{
                          200,
                          R"({"ok": true, "slug": "naruto", "iconCount": 2, "listed": false, )"
                          R"("shareUrl": "https://legacy-origin-store.catalog.mivora.example/c/naruto"})"});

        // Holding the folder's lock makes the run block before it reads the manifest.
        HeldLock held(folder);
        auto run = std::async(std::launch::async, [this] {
            return sandbox.run({"collections", "publish", "naruto"});
        });
        // Waits until the child is actually queued on the lock, so the edit below lands while it
        // waits.
        ASSERT_TRUE(waitUntil([&] { return someoneWaitsToLock(folder); }, 30));
        core::Json manifest = readManifest(sandbox, "naruto");
        c.change(manifest);
        writeCollection(sandbox, "naruto", manifest);
        // Releasing the lock lets publish read the edited manifest.
        held.release();
        auto result = run.get();

        EXPECT_EQ(result.status, c.status) << result.err;
        std::string out = c.out;
        // The expected text is written before this case's server exists, so the server's address
        // replaces the "URL" text here.
        if (auto at = out.find("URL/"); at != std::string::npos) out.replace(at, 3, service.url());
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, c.err);
        std::vector<std::string> lines;
        for (const auto& request : service.requests())
            lines.push_back(request.method + " " + request.path);
        EXPECT_EQ(lines, c.requests);
    }
}

// The collection itself gone while publish waited: nothing is sent.
TEST_F(CollectionsPublish, ACollectionRemovedWhilePublishWaitsIsNotFound) {
    // Declared outside the block so the result can be collected after the lock is released.
    std::optional<std::future<RunResult>> run;
    {
        // The lock is released when this block ends, after the rename.
        HeldLock held(folder);
        run = std::async(std::launch::async, [this] {
            return sandbox.run({"collections", "publish", "naruto"});
        });
        ASSERT_TRUE(waitUntil([&] { return someoneWaitsToLock(folder); }, 30));
        // The folder is renamed while publish waits, so once the run gets the lock there is no
        // collection under its name.
        ASSERT_EQ(::rename(folder.c_str(), (folder + ".old").c_str()), 0);
    }
    auto result = run->get();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Error: No local collection named 'naruto'. Run `mivora collections create` first.\n");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CollectionsPublish, UnpublishDeletesWithTheTokenAndForgetsThePublication) {
    publishedAs("naruto-2", "tok-2");
    // A non-JSON reply to the delete still counts as success.
    server.route("DELETE", "/api/collections/naruto-2", ScriptedResponse{200, "not even JSON"});
    auto result = sandbox.run({"collections", "unpublish", "naruto"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "✓ Removed published collection naruto-2. Local files kept at " + folder + "\n");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method + " " + requests[0].path, "DELETE /api/collections/naruto-2");
    EXPECT_EQ(requests[0].headers["Authorization"], "Bearer tok-2");
    // Only the publish record is cleared; icon statuses, icon files and the folder stay, while the
    // token file is removed.
    EXPECT_EQ(readManifest(sandbox, "naruto")["publish"], core::Json::object());
    EXPECT_EQ(readManifest(sandbox, "naruto")["icons"]["notion"]["status"], "done");
    EXPECT_FALSE(platform::fileExists(tokenFile));
    EXPECT_TRUE(platform::fileExists(folder + "/icons/notion.png"));

    // The first unpublish cleared the record, so it is written again for the JSON run.
    publishedAs("naruto-2", "tok-2");
    auto json = sandbox.run({"collections", "unpublish", "naruto", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(
        nlohmann::json::parse(json.out),
        nlohmann::json::parse(R"({"success": true, "slug": "naruto", "removedRemoteSlug": "naruto-2"})"));
}

TEST_F(CollectionsPublish, UnpublishRefusals) {
    auto never = sandbox.run({"collections", "unpublish", "naruto"});
    EXPECT_EQ(never.status, 1);
    EXPECT_EQ(never.err, "Error: naruto is not published (no remote slug/token on file).\n");
    // A remote slug with no token on file is refused with the same message as never published.
    publishedAs("naruto-2", std::nullopt); // the token file deleted by hand
    auto noToken = sandbox.run({"collections", "unpublish", "naruto"});
    EXPECT_EQ(noToken.err, never.err);
    EXPECT_TRUE(server.requests().empty());

    // The service no longer holds it: nothing changes locally, so the run can be repeated.
    sandbox.writeFile(tokenFile, "tok-2");
    const std::string manifest = *sandbox.readFile(folder + "/manifest.json");
    auto gone = sandbox.run({"collections", "unpublish", "naruto"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "Error: Could not delete published collection: HTTP 404\n");
    // The manifest stays byte for byte the same and the token is kept, so the unpublish can be
    // retried.
    EXPECT_EQ(*sandbox.readFile(folder + "/manifest.json"), manifest);
    EXPECT_EQ(sandbox.readFile(tokenFile), "tok-2");
}

} // namespace
} // namespace mivora::testing
