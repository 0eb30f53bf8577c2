// The strict Base64 decoder: what it accepts, and the problem it names for what it refuses.
#include "core/base64.h"

#include <gtest/gtest.h>

namespace mivora::core {
namespace {

// One accepted input: the Base64 text and the exact bytes it must decode to. `bytes` is a
// std::string, so embedded zero bytes survive, as in the last table entry, which is built with an
// explicit length of 4.
struct ValidCase {
    const char* text;
    std::string bytes;
};

// gtest calls this to name a failing parameter. Printing only the quoted text keeps raw, possibly
// unprintable byte values out of the test output.
void PrintTo(const ValidCase& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

class Base64Valid : public ::testing::TestWithParam<ValidCase> {};

// This is a round trip. Decoding must succeed and give the bytes, and encoding those bytes must
// give back the text character for character. So every table entry must be in canonical form, with
// its '=' padding.
TEST_P(Base64Valid, DecodesAndEncodesBack) {
    auto decoded = decodeBase64(GetParam().text);
    // ASSERT rather than EXPECT, because dereferencing an empty `bytes` below would be undefined.
    // The failure message prints the decoder's own problem text.
    ASSERT_TRUE(decoded.bytes) << GetParam().text << ": " << decoded.problem;
    EXPECT_EQ(*decoded.bytes, GetParam().bytes);
    EXPECT_EQ(encodeBase64(GetParam().bytes), GetParam().text);
}

// Each padding length is covered. One byte ends in two '=' ("QQ=="), two bytes end in one
// ("QUI="), and three bytes end in none ("QUJD"). "+/+/" exercises the two non-alphanumeric
// alphabet characters.
INSTANTIATE_TEST_SUITE_P(Table, Base64Valid,
                         ::testing::Values(ValidCase{"", ""}, ValidCase{"QQ==", "A"}, ValidCase{"QUI=", "AB"},
                                           ValidCase{"QUJD", "ABC"}, ValidCase{"QUJDRA==", "ABCD"},
                                           ValidCase{"+/+/", "\xFB\xFF\xBF"},
                                           ValidCase{"AAEC/w==", std::string("\x00\x01\x02\xFF", 4)}));

struct InvalidCase {
    const char* text;
    const char* problem;
};

// Printing through PrintToString of a std::string makes '\n', '\r' and non-UTF-8 bytes in the
// input appear escaped.
void PrintTo(const InvalidCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(std::string(c.text));
}

class Base64Invalid : public ::testing::TestWithParam<InvalidCase> {};

// Refusal means no bytes and exactly this problem text. The message is compared whole, so
// rewording it in the decoder breaks these cases.
TEST_P(Base64Invalid, IsRefusedWithItsProblem) {
    auto decoded = decodeBase64(GetParam().text);
    EXPECT_FALSE(decoded.bytes) << GetParam().text;
    EXPECT_EQ(decoded.problem, GetParam().problem);
}

// Character positions count from 1: in "QUJD\nREVG" the newline is character 5. Length is judged
// before padding, so "QQ=" is reported as a length problem. A non-ASCII byte is named by its hex
// value, not printed as a character.
INSTANTIATE_TEST_SUITE_P(
    Table, Base64Invalid,
    ::testing::Values(
        InvalidCase{"QUJD\nREVG", "white space at character 5"},
        InvalidCase{"QUJD REVG", "white space at character 5"},
        InvalidCase{" QUJD", "white space at character 1"},
        InvalidCase{"QUJD\r\n", "white space at character 5"},
        InvalidCase{"QQ", "length of 2 characters is not a multiple of 4 (missing or extra '=' padding)"},
        InvalidCase{"QQ=", "length of 3 characters is not a multiple of 4 (missing or extra '=' padding)"},
        InvalidCase{"QUJD=", "length of 5 characters is not a multiple of 4 (missing or extra '=' padding)"},
        InvalidCase{"Q===", "more than two '=' padding characters"},
        InvalidCase{"====", "more than two '=' padding characters"},
        InvalidCase{"QQ==QQ==", "'=' padding before the end, at character 3"},
        InvalidCase{"Q=Q=", "'=' padding before the end, at character 2"},
        InvalidCase{"QUJ-", "unexpected character '-' at character 4"},
        InvalidCase{"QUJ_", "unexpected character '_' at character 4"},
        InvalidCase{"QU\xC3\xA9", "unexpected character byte 0xC3 at character 3"}));

} // namespace
} // namespace mivora::core
