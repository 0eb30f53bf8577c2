// icon-cache.json is read by a quick reader wherever it can be; its answer must
// be the parser's (the same entries under the same keys, timestamps to the bit)
// and the usual forms must never need the parser.
#include "icons/icon_cache.h"
#include "support/icon_cache_oracle.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace mivora::icons {
namespace {

using testing::identical;

// parsedIconCache is the reference answer. scanIconCache may decline, and then nothing is checked
// for it. decodeIconCache must match the reference whichever reader it ends up using.
void expectAgreement(const std::string& bytes) {
    auto expected = testing::parsedIconCache(bytes);
    // A nullopt from scanIconCache means it hands the bytes to the parser; this helper does not
    // count that as a failure.
    if (auto quick = scanIconCache(bytes)) {
        EXPECT_TRUE(identical(quick, expected)) << bytes;
    }
    EXPECT_TRUE(identical(decodeIconCache(bytes), expected)) << bytes;
}

// One entry as the tool writes it, with slashes escaped as "\/". The timestamp 726000000.375 ends
// in 3/8, which a double holds exactly, so agreement "to the bit" can be checked.
const std::string kEntry = R"({"appPath":"\/Applications\/Notes.app","iconFileName":"A.png",)"
                           R"("darkIconFileName":"B.png","appName":"Notes","timestamp":726000000.375,)"
                           R"("appVersion":"1.2"})";

TEST(IconCacheReading, QuickReaderAgreesWithTheParser) {
    // Which reader is expected to give the answer for a case.
    enum Reader { quick, parser };
    struct Case {
        const char* title;
        std::string bytes;
        Reader reader;
    };
    // The quick cases include the largest unsigned and smallest signed 64-bit integers, and -0,
    // whose sign must survive. They also cover repeated members and paths, where the first
    // position and last value win. The parser cases are entries that fail to decode, plus forms
    // the quick reader does not handle at all.
    const std::vector<Case> cases = {
        {"empty", "{}", quick},
        {"an entry as the tool writes it", R"({"\/Applications\/Notes.app":)" + kEntry + "}", quick},
        {"members in another order, optionals null, other keys of every kind",
         R"({"\/A.app":{"extra":true,"timestamp":-5,"appVersion":null,"appName":"A","n":null,)"
         R"("darkIconFileName":null,"iconFileName":"a.png","x":1.5,"appPath":"\/A.app","s":"t"}})",
         quick},
        {"whole timestamps of each kind",
         R"({"a":{"appPath":"a","iconFileName":"a","appName":"a","timestamp":18446744073709551615},)"
         R"("b":{"appPath":"b","iconFileName":"b","appName":"b","timestamp":-9223372036854775808},)"
         R"("c":{"appPath":"c","iconFileName":"c","appName":"c","timestamp":-0}})",
         quick},
        {"a repeated member: the last value counts",
         R"({"a":{"appPath":1,"appPath":"a","iconFileName":"a","appName":"a","timestamp":"x","timestamp":2}})",
         quick},
        {"a repeated path: its first place, its last value, the earlier one never decoded",
         R"({"b":{"appPath":"b"},"a":)" + kEntry +
             R"(,"b":{"appPath":"b2","iconFileName":"b","appName":"b",)"
             R"("timestamp":1}})",
         quick},
        {"canonically equal paths: the first spelling, the later entry",
         "{\"/Caf\xC3\xA9.app\":" + kEntry + ",\"/Cafe\xCC\x81.app\":" + kEntry +
             ",\"/Caf\xC3\xA9.app\":" + kEntry + "}",
         quick},
        // Entries that do not decode: the quick reader leaves them to the parser, which refuses them.
        {"a mandatory key missing", R"({"a":{"appPath":"a","iconFileName":"a","timestamp":1}})", parser},
        {"a text where a number belongs",
         R"({"a":{"appPath":"a","iconFileName":"a","appName":"a","timestamp":"1"}})", parser},
        {"a number where a text belongs",
         R"({"a":{"appPath":"a","iconFileName":2,"appName":"a","timestamp":1}})", parser},
        {"a boolean as an optional text",
         R"({"a":{"appPath":"a","iconFileName":"a","appName":"a","timestamp":1,"appVersion":true}})", parser},
        {"a repeated member whose last value is wrong",
         R"({"a":{"appPath":"a","iconFileName":"a","appName":"a","timestamp":1,"appName":null}})", parser},
        {"a repeated path whose last value is wrong", R"({"a":)" + kEntry + R"(,"a":{}})", parser},
        {"a canonically equal path that does not decode",
         "{\"/Caf\xC3\xA9.app\":" + kEntry + ",\"/Cafe\xCC\x81.app\":{}}", parser},
        {"a text beside the entries", R"({"a":"text"})", parser},
        {"an empty object as an entry", R"({"a":{}})", parser},
        // Forms the flat reader leaves to the parser.
        {"a \\u escape", R"({"\u00e9":)" + kEntry + "}", parser},
        {"an array among an entry's members", R"({"a":{"appPath":"a","tags":[]}})", parser},
        {"a top-level array", "[]", parser},
        {"not JSON", "garbage", parser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        expectAgreement(c.bytes);
        // Asserts the expected reader in both directions: a quick case that falls back fails, and
        // so does a parser case that gets scanned.
        EXPECT_EQ(scanIconCache(c.bytes).has_value(), c.reader == quick);
    }
}

// Caches written by the tool's own encoder, with members moved about and
// repeated, then damaged byte by byte: every undamaged one is read quickly,
// and on every one the readers agree.
TEST(IconCacheReading, QuickReaderAgreesOnGeneratedAndDamagedCaches) {
    // The fixed seed makes every run generate the same caches, so a failure can be reproduced.
    std::mt19937_64 random(7);
    // Returns 0 to count-1.
    auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
    // The pieces mix JSON punctuation, a quote, a backslash, white space, ".app", and multi-byte
    // UTF-8, including the two spellings used in the canonically-equal-paths case. This makes the
    // encoder escape and order keys under stress.
    const std::vector<std::string> pieces = {"a",  "Z",  "/",        "\"",        "\\",           " ",
                                             "\n", "\t", "\xC3\xA9", "e\xCC\x81", "\xE6\x97\xA5", ".app",
                                             "{",  "}",  ":",        ","};
    auto text = [&] {
        std::string result;
        // Between zero and seven pieces, so a text can be empty.
        for (size_t i = pick(8); i > 0; --i)
            result += pieces[pick(pieces.size())];
        return result;
    };
    for (int round = 0; round < 300; ++round) {
        IconCache cache;
        // Zero to five entries. Zero entries encodes as "{}".
        for (size_t entries = pick(6); entries > 0; --entries) {
            IconCacheEntry entry;
            entry.appPath = "/Applications/" + text() + ".app";
            entry.iconFileName = text() + ".png";
            if (pick(2)) entry.darkIconFileName = text() + ".png";
            entry.appName = text();
            // 726000000 + k/64 with k < 2^20 needs at most 36 significant bits, so it is exact.
            // random() >> 11 leaves a 53-bit integer, which a double holds exactly. 1e300 and
            // 1.5e-7 test long exponent forms.
            const double timestamps[] = {726000000.0 + static_cast<double>(pick(1 << 20)) / 64, -0.0, 1e300,
                                         static_cast<double>(random() >> 11), 1.5e-7};
            entry.timestamp = timestamps[pick(std::size(timestamps))];
            if (pick(2)) entry.appVersion = text();
            // One key in four gets a trailing slash, so a key can differ from its entry's appPath.
            // Keys that coincide overwrite the earlier entry.
            cache[pick(4) == 0 ? entry.appPath + "/" : entry.appPath] = entry;
        }
        std::string written = encodeIconCache(cache);
        SCOPED_TRACE(written);
        expectAgreement(written);
        // Whatever the tool's encoder produces must never need the parser.
        EXPECT_TRUE(scanIconCache(written).has_value()) << "the tool's own form fell back to the parser";

        // The same members with one entry repeated at the end, one member of an
        // entry repeated, and white space: still the quick reader's.
        std::string varied = written;
        // Skips "{}", which has no member to repeat.
        if (varied.size() > 2) {
            // Finds the index just past the first entry's closing brace. With a single entry there
            // is no "}," and the index is size - 1, the outer '}'. The substring starting at 1 is
            // then the whole first member, key and value.
            size_t firstEnd =
                varied.find("},") != std::string::npos ? varied.find("},") + 1 : varied.size() - 1;
            // Appends ",<first member>" before the final '}'. The first path then appears twice:
            // its place comes from the first copy and its value from the last.
            varied.insert(varied.size() - 1, "," + varied.substr(1, firstEnd - 1));
            size_t timestamp = varied.find("\"timestamp\":");
            // A string-valued "timestamp" before the real one. It only agrees with the parser if
            // the later numeric value wins.
            if (timestamp != std::string::npos) varied.insert(timestamp, "\"timestamp\":\"early\" , ");
        }
        expectAgreement(varied);

        // JSON structure and number characters, NUL, a C0 control, a lone continuation byte, a
        // lead byte with nothing after it, and 0xFF, which never occurs in UTF-8.
        const char hostile[] = {'"', '\\', '{', '}', '[',  ',',    ':',    '0',    '-',   'e',
                                '.', 'u',  ' ', 'n', '\0', '\x1F', '\x80', '\xC3', '\xFF'};
        // Each damage starts again from the undamaged text, so there is one fault per string.
        for (int damage = 0; damage < 30; ++damage) {
            std::string damaged = written;
            // at may equal size(), so insertion and truncation at the very end are possible.
            size_t at = pick(damaged.size() + 1);
            switch (pick(4)) {
            case 0:
                if (at < damaged.size()) damaged[at] = hostile[pick(std::size(hostile))];
                break;
            case 1:
                damaged.insert(at, 1, hostile[pick(std::size(hostile))]);
                break;
            case 2:
                // std::string::erase clamps the count, so erasing past the end is allowed.
                if (at < damaged.size()) damaged.erase(at, 1 + pick(3));
                break;
            default:
                // Truncation, down to an empty string when at is 0.
                damaged.resize(at);
            }
            // Damaged input only has to agree: the quick reader may decline, and the parser may
            // refuse.
            expectAgreement(damaged);
        }
    }
}

} // namespace
} // namespace mivora::icons
