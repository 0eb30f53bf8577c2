// The one rule for what goes into a request line or a header: a value holding a
// control character is refused by the session before anything is sent, so a
// value stays one header line and a request stays one request.
#include "platform/http.h"
#include "support/keep_alive_server.h"

#include <gtest/gtest.h>

namespace mivora::platform {
namespace {

using testing::KeepAliveServer;
using testing::KeptAnswer;
using testing::ScriptedResponse;

// Each case checks where controlCharacterIn finds a control character: at the start, in the middle
// or at the end. "a\r\nb" expects U+000D and not U+000A, so the function returns the first control
// it meets.
TEST(HttpHeaderValues, ControlCharactersAreFoundWhereverTheyAre) {
    struct Case {
        // Raw bytes. Multi-byte UTF-8 is decoded first, so the two-byte forms below are reported
        // by their code point, such as U+0085.
        std::string text;
        // The first control code point expected, or nullopt when the text has none.
        std::optional<char32_t> control;
    } cases[] = {
        {"Bearer tok-1", std::nullopt},
        {"", std::nullopt},
        {"café ünïcode ☃", std::nullopt},
        {"\xc2\xa0no-break space", std::nullopt}, // U+00A0 is no control
        {"a\r\nb", U'\r'},
        {"a\nb", U'\n'},
        {std::string("a\0b", 3), U'\0'},
        {"\ttab first", U'\t'},
        {"end\x1f", U'\x1f'},
        {"del\x7f", U'\x7f'},
        {"next line \xc2\x85", U'\x85'},
        {"\xc2\x80 C1 first", U'\x80'},
        {"\xc2\x9f", U'\x9f'},
        {"\xc2", std::nullopt}, // a lone lead byte is no control
    };
    // Streaming c.text names the failing case. The NUL case still prints all three bytes because
    // the string was built with an explicit length.
    for (const auto& c : cases)
        EXPECT_EQ(controlCharacterIn(c.text), c.control) << c.text;
    // codePointName writes "U+" and at least four uppercase hex digits. The refusal messages in
    // the next test use this form.
    EXPECT_EQ(codePointName(U'\r'), "U+000D");
    EXPECT_EQ(codePointName(U'\x85'), "U+0085");
}

// Every case must fail with HttpUnsafeRequestError before any byte reaches the server. Afterwards
// the same session must still work.
TEST(HttpHeaderValues, ARequestHoldingOneIsRefusedBeforeAnythingIsSent) {
    KeepAliveServer server;
    // Only the sound request at the end is meant to reach this route.
    server.route("GET", "/ok", KeptAnswer{ScriptedResponse{200, "{}"}});
    // The timeouts put a limit on how long the test can block if a request does go out.
    HttpSession session({.requestTimeoutSeconds = 10, .resourceTimeoutSeconds = 10});
    struct Case {
        std::string title;
        std::string url;
        std::map<std::string, std::string> headers;
        std::string error;
    } cases[] = {
        {"CR LF and a header in a value",
         server.url("/ok"),
         {{"Authorization", "Bearer abc\r\nX-Injected: yes"}},
         "Refused to send a request whose \"Authorization\" header holds a control character (U+000D)."},
        {"a second request after a blank line",
         server.url("/ok"),
         {{"Accept", "x\r\n\r\nDELETE /ok HTTP/1.1\r\nHost: h"}},
         "Refused to send a request whose \"Accept\" header holds a control character (U+000D)."},
        {"LF alone",
         server.url("/ok"),
         {{"Authorization", "Bearer a\nb"}},
         "Refused to send a request whose \"Authorization\" header holds a control character (U+000A)."},
        {"NUL",
         server.url("/ok"),
         {{"Authorization", std::string("Bearer a\0b", 10)}},
         "Refused to send a request whose \"Authorization\" header holds a control character (U+0000)."},
        {"C1",
         server.url("/ok"),
         {{"Authorization", "Bearer a\xc2\x85"}},
         "Refused to send a request whose \"Authorization\" header holds a control character (U+0085)."},
        {"a header name that is no token",
         server.url("/ok"),
         {{"X-Evil: yes\r\nX", "v"}},
         "Refused to send a request with a malformed header name."},
        {"an empty header name",
         server.url("/ok"),
         {{"", "v"}},
         "Refused to send a request with a malformed header name."},
        {"a line break in the address",
         server.url("/ok\r\nX-Injected: yes"),
         {},
         "Refused to send a request whose address holds a control character (U+000D)."},
        {"DEL in the address",
         server.url("/ok\x7f"),
         {},
         "Refused to send a request whose address holds a control character (U+007F)."},
    };
    // Each case uses a fresh request on the same session, so one refusal cannot leave state that
    // hides the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        HttpRequest request;
        request.url = c.url;
        request.headers = c.headers;
        try {
            session.send(request);
            // Reached only if send returned normally.
            ADD_FAILURE() << "sent";
        } catch (const HttpUnsafeRequestError& error) {
            // The text names the offending header, or "address", and the code point of the first
            // control.
            EXPECT_EQ(std::string(error.what()), c.error);
        }
        // Holds trivially for header cases, whose headers are non-empty. For the address cases it
        // requires that isValidURL also rejects the address.
        EXPECT_FALSE(isValidURL(c.url) && c.headers.empty()) << "an address the callers would take";
    }
    // Not one byte from any refused request was written to the server.
    EXPECT_EQ(server.receivedBytes(), "");

    // The same session still sends a sound request, and only it.
    HttpRequest sound;
    sound.url = server.url("/ok");
    sound.headers = {{"Authorization", "Bearer tok-1"}};
    auto response = session.send(sound);
    EXPECT_EQ(response.status, 200);
    // Exactly one request arrived, so none of the refused ones got through afterwards.
    ASSERT_EQ(server.requests().size(), 1u);
    // The header is sent as its own line, "Name: value" between CRLFs.
    EXPECT_NE(server.requests()[0].head.find("\r\nAuthorization: Bearer tok-1\r\n"), std::string::npos);
}

} // namespace
} // namespace mivora::platform
