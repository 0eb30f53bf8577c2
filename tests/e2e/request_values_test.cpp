// A value read from a file, an answer or the environment stays one header
// value or one address: a publish token or a base address holding a control
// character is refused with a clear error before any request carries it, and
// the service, which keeps every byte it receives, sees nothing of it.
#include "core/json_tree.h"
#include "support/collection_fixture.h"
#include "support/keep_alive_server.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

namespace mivora::testing {
namespace {

// One row of the control-character table: the bytes spliced into a token or base address, and the
// code point the expected error must name for them.
struct ControlCase {
    std::string title;
    std::string inside; // put between "abc" and "def"
    // The code point of the first control character in inside, as the error prints it; for
    // "\r\nX-Injected: yes" that is U+000D because CR comes before LF, and for the two UTF-8 bytes
    // "\xc2\x85" it is the single code point U+0085.
    std::string codePoint;
};

// Control characters of every kind: the line breaks that split a request, the
// rest of C0, DEL and C1 (as UTF-8).
const std::vector<ControlCase> kControls = {
    {"CR LF and a header", "\r\nX-Injected: yes", "U+000D"},
    {"a blank line and a second request",
     "\r\n\r\nDELETE /api/collections/other HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tail: ", "U+000D"},
    {"LF alone", "\nX-Injected: yes", "U+000A"},
    {"CR alone", "\rX-Injected: yes", "U+000D"},
    {"NUL", std::string("\0", 1), "U+0000"},
    {"tab", "\t", "U+0009"},
    {"vertical tab", "\v", "U+000B"},
    {"escape", "\x1b[31m", "U+001B"},
    {"unit separator", "\x1f", "U+001F"},
    {"DEL", "\x7f", "U+007F"},
    {"next line (C1)", "\xc2\x85", "U+0085"},
    {"C1 CSI", "\xc2\x9b", "U+009B"},
};

// A sandboxed program pointed at one KeepAliveServer that answers a first publish of "naruto" as
// "naruto-2" with the token "tok-new". It also answers a status check and a delete of
// "naruto-old", the remote slug a published manifest names.
class RequestValues : public ::testing::Test {
protected:
    Sandbox sandbox;
    KeepAliveServer server;
    // This works only because sandbox is declared above folder: members are built in declaration
    // order, so the sandbox exists when collectionFolder reads it.
    std::string folder = collectionFolder(sandbox, "naruto");
    // The tests write the token here and read it back afterwards to show the file was left exactly
    // as written.
    std::string tokenFile = folder + "/publish-token";

    void SetUp() override {
        // Every request the program makes then lands on this server, where receivedBytes and
        // requests can show it.
        sandbox.environment["MIVORA_API_BASE_URL"] = server.url("/api");
        // The routes a first publish walks through, registered one by one with each scripted
        // response moved into a KeptAnswer.
        for (auto& route : firstPublishRoutes("naruto-2", "notion", "tok-new"))
            server.route(route.method, route.path, KeptAnswer{std::move(route.response)});
        // A published manifest names naruto-old, so unpublish and publish of it have a GET and a
        // DELETE to reach; both answer 200 with an empty object.
        server.route("GET", "/api/collections/naruto-old", KeptAnswer{ScriptedResponse{200, "{}"}});
        server.route("DELETE", "/api/collections/naruto-old", KeptAnswer{ScriptedResponse{200, "{}"}});
    }

    // Rewrites the manifest and its one icon, so each loop pass starts from the same collection.
    // With published set, publish.remoteSlug is "naruto-old", the slug SetUp serves.
    void writeNaruto(bool published) {
        core::Json manifest =
            manifestDocument("naruto", "Naruto", {{.key = "notion", .appName = "Notion", .status = "done"}});
        if (published) manifest["publish"] = {{"remoteSlug", "naruto-old"}};
        writeCollection(sandbox, "naruto", manifest);
        // One icon file, so a publish has exactly one upload to make.
        sandbox.writeFile(folder + "/icons/notion.png", "png bytes");
    }

    // One "METHOD path" string per request in arrival order, so a test can compare the whole
    // sequence in one assertion.
    std::vector<std::string> requestLines() const {
        std::vector<std::string> lines;
        for (const auto& request : server.requests())
            lines.push_back(request.method + " " + request.path);
        return lines;
    }
};

// Every control case is run under both commands, 12 × 2 runs. Each must exit 1 with the exact
// message, send nothing, and leave the token file and manifest as they were.
TEST_F(RequestValues, ATokenFileHoldingAControlCharacterIsRefusedBeforeAnyRequest) {
    for (const auto& control : kControls) {
        for (const char* command : {"unpublish", "publish"}) {
            SCOPED_TRACE(control.title + ", " + command);
            writeNaruto(true);
            // For "LF alone" the token is "abc\nX-Injected: yesdef"; the control sits inside,
            // where trimming the ends cannot remove it.
            const std::string token = "abc" + control.inside + "def";
            // The newline after the token is the ordinary file ending; the trimming test below
            // shows that end alone is accepted.
            sandbox.writeFile(tokenFile, token + "\n");
            // Taken before the run so the check below proves the command rewrote nothing in the
            // manifest.
            const std::string manifestBefore = *sandbox.readFile(folder + "/manifest.json");

            auto result = sandbox.run({"collections", command, "naruto"});
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "Error: The publish token in " + tokenFile +
                                      " holds a control character (" + control.codePoint +
                                      ") and cannot be sent; nothing was sent. The file must hold the "
                                      "token alone, on one line.\n");
            // The server accumulates raw bytes across the whole loop, so an empty string here also
            // shows that no earlier pass sent anything.
            EXPECT_EQ(server.receivedBytes(), "") << "not even the status request";
            // Nothing is forgotten or replaced: the token is not taken for a missing one.
            EXPECT_EQ(sandbox.readFile(tokenFile), token + "\n");
            EXPECT_EQ(sandbox.readFile(folder + "/manifest.json"), manifestBefore);
        }
    }
}

// Spaces, a tab, CR LF and a blank line around the token are cut at both ends, and what remains,
// tok-old, is sent whole in one header.
TEST_F(RequestValues, ATokenFileTrimmedAtItsEndsIsSentAsOneHeader) {
    writeNaruto(true);
    sandbox.writeFile(tokenFile, " \t tok-old \r\n\r\n");
    auto result = sandbox.run({"collections", "unpublish", "naruto"});
    ASSERT_EQ(result.status, 0) << result.err;
    auto requests = server.requests();
    // Unpublish here sends the DELETE alone; the GET route from SetUp is never used.
    ASSERT_EQ(requestLines(), std::vector<std::string>{"DELETE /api/collections/naruto-old"});
    // Searching with CR LF on both sides shows the header is whole and is followed directly by the
    // next header line, not split or extended.
    EXPECT_NE(requests[0].head.find("\r\nAuthorization: Bearer tok-old\r\n"), std::string::npos)
        << requests[0].head;
}

// Written without the fixture because each pass needs its own service whose create reply carries
// that pass's token.
TEST(RequestValuesFromAnswers, ACreateReplyTokenHoldingAControlCharacterIsNeitherSentNorSaved) {
    for (const auto& control : kControls) {
        SCOPED_TRACE(control.title);
        Sandbox sandbox;
        KeepAliveServer service;
        sandbox.environment["MIVORA_API_BASE_URL"] = service.url("/api");
        const std::string folder = collectionFolder(sandbox, "naruto");
        writeCollection(
            sandbox, "naruto",
            manifestDocument("naruto", "Naruto", {{.key = "notion", .appName = "Notion", .status = "done"}}));
        sandbox.writeFile(folder + "/icons/notion.png", "png bytes");
        const std::string manifestBefore = *sandbox.readFile(folder + "/manifest.json");
        // The token goes through the JSON answer as an escape, as a service would write it.
        const std::string token = "abc" + control.inside + "def\r\n";
        // The same first-publish routes as the fixture, but the create reply now carries this
        // pass's token.
        for (auto& route : firstPublishRoutes("naruto-2", "notion", token))
            service.route(route.method, route.path, KeptAnswer{std::move(route.response)});

        auto result = sandbox.run({"collections", "publish", "naruto"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "Error: Created remote collection \"naruto-2\", but the publish token the service "
                  "sent holds a control character (" +
                      control.codePoint +
                      ") and cannot be sent; nothing was uploaded and the token was not saved.\n");
        // The create request went out before the token existed; nothing after it.
        std::vector<std::string> lines;
        for (const auto& request : service.requests())
            lines.push_back(request.method + " " + request.path);
        // Only the create went out. No upload or finalize followed, since both would have needed
        // the token.
        EXPECT_EQ(lines, std::vector<std::string>{"POST /api/collections"});
        const std::string received = service.receivedBytes();
        // Neither a bearer header nor the token's "abc" prefix appears anywhere in the raw bytes
        // the service received.
        EXPECT_EQ(received.find("Bearer"), std::string::npos) << received;
        EXPECT_EQ(received.find("abc"), std::string::npos) << received;
        // The optional is empty: no token file was created.
        EXPECT_FALSE(sandbox.readFile(folder + "/publish-token"));
        EXPECT_EQ(sandbox.readFile(folder + "/manifest.json"), manifestBefore);
    }
}

// The create reply's token "tok-9\r\n" is trimmed to tok-9 for the header, but saved to the token
// file byte for byte.
TEST_F(RequestValues, ACreateReplyTokenWithALineBreakAtItsEndIsSentTrimmedAndSavedAsGiven) {
    writeNaruto(false);
    // A create reply registered after SetUp's; the test expects this reply, with tok-9, to be the
    // one served, not SetUp's tok-new.
    server.route(
        "POST", "/api/collections",
        KeptAnswer{ScriptedResponse{
            201, core::Json{{"slug", "naruto-2"}, {"name", "N"}, {"publishToken", "tok-9\r\n"}}.dump()}});
    auto result = sandbox.run({"collections", "publish", "naruto"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(requestLines(),
              (std::vector<std::string>{"POST /api/collections", "PUT /api/collections/naruto-2/icons/notion",
                                        "POST /api/collections/naruto-2/finalize"}));
    for (const auto& request : server.requests()) {
        // The create request goes out before any token exists, so it is left out of the header
        // check.
        if (request.method == "POST" && request.path == "/api/collections") continue;
        EXPECT_NE(request.head.find("\r\nAuthorization: Bearer tok-9\r\n"), std::string::npos)
            << request.head;
    }
    // The file keeps the CR LF the service sent; only the header value is trimmed.
    EXPECT_EQ(sandbox.readFile(tokenFile), "tok-9\r\n");
}

// The base address comes from the environment: one holding a control character
// inside is no address, and nothing is sent to any part of it.
TEST_F(RequestValues, ABaseAddressHoldingAControlCharacterSendsNothing) {
    // Unpublished, so publish has no remote status to check before it builds its first request.
    writeNaruto(false);
    // Commands that each build a request from the base address. The expected error differs:
    // publish reports a bad URL, while show and search-icons report an invalid response.
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"collections", "publish", "naruto"}, "Error: Bad API base URL.\n"},
        {{"collections", "show", "elsewhere"}, "Error: Invalid response from Mivora API.\n"},
        {{"search-icons", "notion"}, "Error: Invalid response from Mivora API.\n"},
    };
    for (const auto& control : kControls) {
        // An environment variable cannot hold a NUL.
        if (control.inside.find('\0') != std::string::npos) continue;
        // For "tab" the base becomes server.url("/api") + "\t/x": a real server address with the
        // control character after its path.
        sandbox.environment["MIVORA_API_BASE_URL"] = server.url("/api") + control.inside + "/x";
        for (const auto& c : cases) {
            SCOPED_TRACE(control.title + ", " + c.arguments[0] + " " + c.arguments[1]);
            auto result = sandbox.run(c.arguments);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, c.error);
        }
    }
    // Checked once after all 33 runs; the bytes accumulate, so empty means no run reached any part
    // of the address.
    EXPECT_EQ(server.receivedBytes(), "");
}

} // namespace
} // namespace mivora::testing
