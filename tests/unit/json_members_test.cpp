/*
 * Checks that the readers of a top-level JSON object's members agree with a full parser.
 * parseJSONObjectMembers is compared with a Json tree, and the quick scanner is compared with the
 * oracle parsedMembers. scanFlatJSONObject feeds two receiver kinds that log every event as text,
 * so their logs can be compared as plain strings. expectAgreement holds the shared checks and is
 * run on fixed cases, on stores written by CompactJSONWriter from a seeded generator, and on
 * copies of those stores damaged at random.
 */
#include "core/json_decoding.h"
#include "core/json_flat_objects.h"
#include "core/json_writer.h"
#include "support/json_members_oracle.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace mivora::core {
namespace {

using testing::identical;
using testing::parsedMembers;

// The members list gives what an insertion-ordered tree gives: each key where it
// first appears with its last value, nested duplicates resolved the same way.
TEST(JSONObjectMembers, MatchTheInsertionOrderedTree) {
    // The second document shows the rule: its members come out as ("b", {"z":null}) then ("a",
    // {"x":[1,{"y":3}]}). The fourth literal is split so the raw \x bytes can sit in an ordinary
    // literal between two raw ones. The last string is given its length so that the NUL bytes are
    // kept; built from the pointer alone, it would stop at the first NUL.
    const std::string documents[] = {
        "{}",
        R"({"b":1,"a":{"x":[1,{"y":2,"y":3}]},"b":{"z":null}})",
        R"({"/A.app":{"appPath":"x"},"/B.app":[[],{}],"/A.app":{"appPath":"y","k":{"k":{"k":[true,false]}}}})",
        R"({"caf\u00e9":1,"cafe)"
        "\xCC\x81"
        R"(":2.5,"\/p":"\/","n":-0.0,"u":18446744073709551615,"i":-7})",
        std::string("\xEF\xBB\xBF{\"bom\":1}"),
        std::string("{\0\"\0a\0\"\0:\0[\0]\0}\0", 16), // UTF-16 little-endian
    };
    for (const auto& text : documents) {
        auto members = parseJSONObjectMembers(text);
        ASSERT_TRUE(members.has_value()) << text;
        Json tree = parseJSONDocument<Json>(text);
        // Duplicate keys count once on both sides, and checking the sizes first keeps the indexing
        // of members below within range.
        ASSERT_EQ(members->size(), tree.size()) << text;
        size_t index = 0;
        for (const auto& [key, value] : tree.items()) {
            EXPECT_EQ((*members)[index].first, key) << text;
            // The tree's node is dumped and parsed again as a JSONValue, so the values are
            // compared in the members list's own type.
            EXPECT_EQ((*members)[index].second, JSONValue::parse(value.dump())) << text << " at " << key;
            ++index;
        }
    }
}

// The quick reader's events written down alike for either kind of receiver,
// each number with its kind and bits (-0.0 is not 0.0).
class FlatEventsLog final : public FlatJSONEvents {
public:
    // One newline-ended line per event, so two receivers' logs are equal only if their events and
    // their order are equal.
    std::string log;
    bool startObject() override { return add("{"); }
    bool endObject() override { return add("}"); }
    bool key(std::string& name) override { return add("k:" + name); }
    bool string(std::string& text) override { return add("s:" + text); }
    bool boolean(bool value) override { return add(value ? "true" : "false"); }
    bool null() override { return add("null"); }
    bool integer(int64_t value) override { return add("i:" + std::to_string(value)); }
    bool unsignedInteger(uint64_t value) override { return add("u:" + std::to_string(value)); }
    // Logging the raw bits rather than std::to_string keeps values apart. For example,
    // to_string(1.5e-7) gives "0.000000", which is the same text as for 0.0.
    bool number(double value) override { return add("d:" + std::to_string(std::bit_cast<uint64_t>(value))); }

private:
    // It returns true every time, so a scan is never asked to stop early and the log covers
    // everything the scanner delivered.
    bool add(const std::string& event) {
        log += event + "\n";
        return true;
    }
};

// The same log format for the parser's receiver interface. The container sizes handed to
// start_object and start_array are dropped, so they cannot make the two logs differ.
class ParserEventsLog final : public JSONEvents {
public:
    std::string log;
    bool start_object(std::size_t) override { return add("{"); }
    bool end_object() override { return add("}"); }
    bool start_array(std::size_t) override { return add("["); }
    bool end_array() override { return add("]"); }
    bool key(string_t& name) override { return add("k:" + name); }
    bool string(string_t& text) override { return add("s:" + text); }
    bool boolean(bool value) override { return add(value ? "true" : "false"); }
    bool null() override { return add("null"); }
    bool number_integer(number_integer_t value) override { return add("i:" + std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add("u:" + std::to_string(value)); }
    // The number's source text is ignored, so only the double's bits reach the log, just as in
    // FlatEventsLog.
    bool number_float(number_float_t value, const string_t&) override {
        return add("d:" + std::to_string(std::bit_cast<uint64_t>(value)));
    }
    bool binary(binary_t&) override { return add("binary"); }

private:
    bool add(const std::string& event) {
        log += event + "\n";
        return true;
    }
};

// The quick reader either declines or gives exactly the parser's members, and
// the reader as a whole gives the parser's answer; a receiver that needs no
// JSON library gets the same events as one of the parser's.
void expectAgreement(const std::string& text, size_t maxNesting = kDefaultMaxJSONNesting) {
    FlatEventsLog flat;
    ParserEventsLog parser;
    // Both scans get the same text and limit, and their return values must match, so a decline by
    // one is a decline by the other.
    EXPECT_EQ(scanFlatJSONObject(text, flat, maxNesting), scanFlatJSONObject(text, parser, maxNesting))
        << text;
    EXPECT_EQ(flat.log, parser.log) << text;

    // The oracle's answer is the reference for both the quick reader and the full reader.
    auto expected = parsedMembers(text, maxNesting);
    auto quick = scanJSONObjectMembers(text, maxNesting);
    // A decline by the quick reader (an empty result) is allowed, and only an answer it does give
    // is checked.
    if (quick) {
        // An answer from the quick reader that the oracle refuses gets its own message, apart from
        // a mere mismatch of members.
        EXPECT_TRUE(expected.has_value()) << "read quickly, refused by the parser: " << text;
        EXPECT_TRUE(identical(quick, expected)) << text;
    }
    // whole stays empty when parseJSONObjectMembers throws a JSONDecodingError, so a refused
    // document must also leave the oracle's result empty.
    std::optional<JSONMembers> whole;
    try {
        whole = parseJSONObjectMembers(text, maxNesting);
    } catch (const JSONDecodingError&) {
    }
    EXPECT_TRUE(identical(whole, expected)) << text;
}

// The stores' own forms are read by the quick reader with the parser's values;
// anything it is not sure of is left to the parser, whatever the parser decides.
TEST(JSONObjectMembers, QuickReaderAgreesWithTheParser) {
    // Says which reader each case must end up in: for quick the scanner must answer, and for
    // parser it must decline.
    enum Reader { quick, parser };
    struct Case {
        const char* title;
        std::string text;
        Reader reader;
        // The limits are traced as follows. {"a":{"b":1}} is two levels deep, so it fits a limit
        // of 2 and is over a limit of 1. {} is one level deep, which is already over a limit of 0.
        size_t maxNesting = kDefaultMaxJSONNesting;
    };
    // One stored record in its written form, with escaped slashes and a fractional timestamp. It
    // is reused as a nested entry in two cases.
    const std::string entry =
        R"({"appPath":"\/Applications\/Notes.app","iconFileName":"A.png","appName":"Notes",)"
        R"("timestamp":726000000.375,"appVersion":"1.2"})";
    const std::vector<Case> cases = {
        {"empty object", "{}", quick},
        {"white space around every token", " \n\t{ \r\n\"a\" :\t{ \"b\" : null } ,\"c\":1 } \n", quick},
        {"an entry as the tool writes it", R"({"\/Applications\/Notes.app":)" + entry + "}", quick},
        {"every short escape", R"({"k\"\\\/":"\"\\\/\b\f\n\r\t end"})", quick},
        {"non-ASCII text, two to four bytes",
         "{\"/Applications/Caf\xC3\xA9.app\":{\"appName\":\"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\"}}",
         quick},
        {"noncharacters are text", "{\"k\":\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"}", quick},
        {"whole numbers: unsigned, signed, past 64 bits",
         R"({"a":0,"b":-0,"c":726000000,"d":18446744073709551615,"e":18446744073709551616,)"
         R"("f":-9223372036854775808,"g":-9223372036854775809,"h":99999999999999999999999})",
         quick},
        {"fractions and exponents",
         R"({"a":-0.0,"b":726000000.123456,"c":1.5e-7,"d":1e300,"e":1E+2,"f":2e-5,"g":0.1,"h":-1.7976931348623157e308,)"
         R"("i":123456789012345678901234567890.5,"j":2.2250738585072014e-308})",
         quick},
        {"literals", R"({"a":true,"b":false,"c":null,"d":{"e":true,"f":false,"g":null}})", quick},
        {"scalar members beside entries", R"({"a":"text","b":3,"c":)" + entry + "}", quick},
        {"repeated keys, nested and top-level", R"({"a":{"x":1,"x":2},"b":0,"a":{"y":"z"},"b":1})", quick},
        {"an empty key and empty text", R"({"":{"":""}})", quick},
        {"two levels within a limit of two", R"({"a":{"b":1}})", quick, 2},
        // Left to the parser:
        {"a \\u escape", R"({"caf\u00e9":1})", parser},
        {"a surrogate pair", R"({"k":"\ud83d\ude00"})", parser},
        {"a lone surrogate escape", R"({"k":"\ud83d"})", parser},
        {"an array in an entry", R"({"a":{"b":[1,2]}})", parser},
        {"an array as a member", R"({"a":[]})", parser},
        {"three levels", R"({"a":{"b":{"c":1}}})", parser},
        {"two levels over a limit of one", R"({"a":{"b":1}})", parser, 1},
        {"one level over a limit of zero", R"({})", parser, 0},
        {"a top-level array", R"([{"a":1}])", parser},
        {"a top-level text", R"("text")", parser},
        {"a byte-order mark", "\xEF\xBB\xBF{\"a\":1}", parser},
        {"UTF-16", std::string("{\0\"\0a\0\"\0:\0\x31\0}\0", 14), parser},
        {"a byte that starts nothing", "{\"a\":\"\xFF\"}", parser},
        {"an overlong form", "{\"a\":\"\xC0\xAF\"}", parser},
        {"an encoded surrogate", "{\"a\":\"\xED\xA0\x80\"}", parser},
        {"past U+10FFFF", "{\"a\":\"\xF4\x90\x80\x80\"}", parser},
        {"a cut character", "{\"a\":\"\xE6\x97\"}", parser},
        {"a cut character before the quote", "{\"a\xE6\":1}", parser},
        {"a raw control character", "{\"a\":\"tab\there\"}", parser},
        {"a NUL byte", std::string("{\"a\":\"\0\"}", 8), parser},
        {"an unknown escape", R"({"a":"\x"})", parser},
        {"a backslash at the end", "{\"a\":\"\\", parser},
        {"leading zero", R"({"a":01})", parser},
        {"minus alone", R"({"a":-})", parser},
        {"a point without digits", R"({"a":1.})", parser},
        {"a fraction without a whole part", R"({"a":.5})", parser},
        {"an exponent without digits", R"({"a":1e})", parser},
        {"a plus sign", R"({"a":+1})", parser},
        {"a double past its range", R"({"a":1e400})", parser},
        {"a negative double past its range", R"({"a":-1e400})", parser},
        {"a double below its range", R"({"a":1e-400})", parser},
        {"a hexadecimal number", R"({"a":0x10})", parser},
        {"infinity spelled out", R"({"a":Infinity})", parser},
        {"a trailing comma", R"({"a":1,})", parser},
        {"a missing colon", R"({"a" 1})", parser},
        {"a missing comma", R"({"a":1 "b":2})", parser},
        {"a key that is no text", R"({a:1})", parser},
        {"bytes after the object", R"({"a":1} x)", parser},
        {"two objects", R"({"a":1}{"b":2})", parser},
        {"a cut document", R"({"a":{"b":1})", parser},
        {"a cut literal", R"({"a":nul})", parser},
        {"a literal in capitals", R"({"a":True})", parser},
        {"a literal run on", R"({"a":nullx})", parser},
        {"a comment", "{/* note */\"a\":1}", parser},
        {"single quotes", "{'a':1}", parser},
        {"empty", "", parser},
        {"white space only", " \n", parser},
        {"a vertical tab as white space", "{\v}", parser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        expectAgreement(c.text, c.maxNesting);
        // The scan is run again outside expectAgreement so that the case can check which reader
        // was used.
        auto scanned = scanJSONObjectMembers(c.text, c.maxNesting);
        if (c.reader == quick) {
            EXPECT_TRUE(scanned.has_value()) << "the usual form fell back to the parser";
        } else {
            EXPECT_FALSE(scanned.has_value()) << "read quickly";
        }
    }
}

// Stores written by the tool's own writer, then damaged byte by byte: every
// undamaged one is read quickly, and on every one the readers agree.
TEST(JSONObjectMembers, QuickReaderAgreesOnGeneratedAndDamagedStores) {
    // A fixed seed makes every run build the same 300 stores and damage them the same way, so a
    // failure can be reproduced.
    std::mt19937_64 random(20240601);
    // It returns a value from 0 to count - 1. Every call below passes a positive count.
    auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
    // The pieces are characters the writer must escape (quote, backslash, control characters),
    // multi-byte UTF-8 sequences and JSON punctuation, which is plain text inside a string.
    const std::vector<std::string> pieces = {"a",
                                             "Z",
                                             "/",
                                             "\"",
                                             "\\",
                                             " ",
                                             "\n",
                                             "\t",
                                             "\b",
                                             "\f",
                                             "\r",
                                             "\xC3\xA9",
                                             "\xE6\x97\xA5",
                                             ".app",
                                             "{",
                                             "}",
                                             ":",
                                             ",",
                                             "\xF0\x9F\x98\x80",
                                             "0"};
    // It joins 0 to 11 pieces, so empty keys and empty strings occur too.
    auto text = [&] {
        std::string result;
        for (size_t i = pick(12); i > 0; --i)
            result += pieces[pick(pieces.size())];
        return result;
    };
    // There are five number forms: any int64_t, a date-like value, any finite double, a small or
    // large scaled whole number, and negative zero.
    auto number = [&](CompactJSONWriter& out) {
        switch (pick(5)) {
        case 0:
            out.value(static_cast<int64_t>(random()));
            break;
        case 1:
            // n/8 with n below 1000000 is exact in binary; for example n = 3 gives 726000000.375.
            out.value(726000000.0 + static_cast<double>(pick(1000000)) / 8);
            break;
        case 2: { // any finite double of normal range, by its bits
            double value;
            do {
                uint64_t bits = random();
                std::memcpy(&value, &bits, sizeof value);
            } while (!std::isfinite(value) || (value != 0 && std::fabs(value) < 1e-300));
            out.value(value);
            break;
        }
        case 3:
            // For example, 12345 scaled gives 0.0012345 or 123450000000000.
            out.value(static_cast<double>(random() % 100000) * (pick(2) ? 1e-7 : 1e10));
            break;
        default:
            out.value(-0.0);
        }
    };
    // Beside the entries, an empty object may stand; within one, only what is not a container.
    auto scalar = [&](CompactJSONWriter& out, bool topLevel) {
        // Cases 3 to 5 all write text, so half of the scalars are strings.
        switch (pick(6)) {
        case 0:
            number(out);
            break;
        case 1:
            out.value(pick(2) == 0);
            break;
        case 2:
            if (topLevel) {
                out.beginObject();
                out.endObject();
            } else {
                // An empty object inside an entry would be a third level, which the quick reader
                // declines; that would break the check that the writer's form is read quickly.
                out.value(false);
            }
            break;
        default:
            out.value(text());
        }
    };
    // Each round builds one store of 0 to 5 top-level members.
    for (int round = 0; round < 300; ++round) {
        CompactJSONWriter out;
        out.beginObject();
        for (size_t entries = pick(6); entries > 0; --entries) {
            // One key in eight is "dup", so the same top-level key can appear more than once.
            out.key(pick(8) == 0 ? "dup" : "/Applications/" + text() + ".app");
            // One member in five is a scalar or an empty object rather than an entry object.
            if (pick(5) == 0) {
                scalar(out, true);
                continue;
            }
            out.beginObject();
            for (size_t members = pick(7); members > 0; --members) {
                // One entry key in four is "timestamp", so duplicate keys occur inside entries as
                // well.
                out.key(pick(4) == 0 ? "timestamp" : text());
                scalar(out, false);
            }
            out.endObject();
        }
        out.endObject();
        // The writer has no null: every other false becomes one (no text holds ":false").
        std::string written = out.take();
        bool swap = false;
        for (size_t at = written.find(":false"); at != std::string::npos;
             at = written.find(":false", at + 1)) {
            // swap flips at each match, so the 1st, 3rd, 5th and later odd-numbered ":false"
            // become ":null". Searching on from at + 1 stays correct after the replacement
            // shortens the text by one byte.
            if ((swap = !swap)) written.replace(at, 6, ":null");
        }
        // The store is printed with any failure below, including failures on its damaged copies.
        SCOPED_TRACE(written);
        expectAgreement(written);
        // An undamaged store must be read quickly, not just read the same as the parser reads it.
        EXPECT_TRUE(scanJSONObjectMembers(written).has_value())
            << "the writer's form fell back to the parser";

        const std::string hostile[] = {"\"",   "\\",   "{",    "}",   "[",
                                       ",",    ":",    "0",    "-",   "e",
                                       ".",    "u",    " ",    "n",   std::string(1, '\0'),
                                       "\x1F", "\x80", "\xC3", "\xFF"};
        for (int damage = 0; damage < 40; ++damage) {
            std::string damaged = written;
            // at may equal the size. In that case an insertion appends, replace and erase do
            // nothing, and resize leaves the store whole.
            size_t at = pick(damaged.size() + 1);
            switch (pick(4)) {
            case 0:
                if (at < damaged.size()) damaged[at] = hostile[pick(std::size(hostile))][0];
                break;
            case 1:
                damaged.insert(at, hostile[pick(std::size(hostile))]);
                break;
            case 2:
                // Erasing 1 to 3 bytes is clamped at the end of the text.
                if (at < damaged.size()) damaged.erase(at, 1 + pick(3));
                break;
            default:
                // The store is cut at at; when at is 0 the text is empty.
                damaged.resize(at);
            }
            // A damaged store may go to either reader, and only agreement between the readers is
            // required.
            expectAgreement(damaged);
        }
    }
}

TEST(JSONObjectMembers, OtherDocumentsAreNoObjectAndBadTextIsRefusedAlike) {
    // Each of these is valid JSON but not an object, so the result is an empty optional and
    // nothing is thrown.
    for (const char* text : {"[{\"a\":1}]", "\"text\"", "3", "null", "[]"})
        EXPECT_EQ(parseJSONObjectMembers(text), std::nullopt) << text;

    // Each text is ill-formed or, in the last two, nested 300 levels deep at the top or inside an
    // object.
    const std::string refused[] = {"",
                                   "  \n",
                                   "{\"a\":1,}",
                                   "{\"a\":1e400}",
                                   "{\"a\":1} x",
                                   "{\"a\":\"\xFF\"}",
                                   std::string(300, '[') + std::string(300, ']'),
                                   "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}"};
    for (const auto& text : refused) {
        std::string expected;
        try {
            parseJSONDocument<Json>(text);
        } catch (const JSONDecodingError& error) {
            expected = error.what();
        }
        // expected stays empty only if the tree parser accepted the text, so this check confirms
        // that every listed text really is refused.
        ASSERT_FALSE(expected.empty()) << text;
        try {
            parseJSONObjectMembers(text);
            // Returning at all counts as accepting, even with an empty optional.
            ADD_FAILURE() << "accepted " << text;
        } catch (const JSONDecodingError& error) {
            // The error's message must match the tree parser's message exactly, not only its type.
            EXPECT_EQ(std::string(error.what()), expected);
        }
    }
}

} // namespace
} // namespace mivora::core
