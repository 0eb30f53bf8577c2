// The local collection store's pure pieces: the slug rules, the manifest's JSON
// form (sorted keys, ISO 8601 dates, absent optionals left out) and its strict
// decoding.
#include "collections/local_collection_store.h"
#include "core/json.h"
#include "core/json_decoding.h"

#include <functional>
#include <gtest/gtest.h>

namespace mivora::collections {
namespace {

using namespace std::chrono_literals;

// Each case pairs a text with isValidSlug's expected verdict. Together they pin the rule: 1 to 64
// characters, made of lowercase letters, decimal digits of any script and dashes, with no leading
// dash. A trailing dash or a run of dashes is allowed.
TEST(Slugs, ValidSlugRule) {
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", false},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"-abc", false},
        {"Abc", false},
        {"abc-", true},
        {"a--b", true},
        {"café", true},
        {"9lives", true},
        {"\u0663\u0664-x", true}, // Arabic-Indic digits are decimal digits
        {"a_b", false},
        {"a b", false},
        {"a/b", false},
        {"e\u0301", false}, // a combining mark is neither a letter nor a digit
        // 64 characters of two bytes each: the limit counts characters, not bytes.
        {[] {
             // Built by a lambda so the case list can hold a 128-byte string whose 64 characters
             // are each a two-byte "é".
             std::string s;
             for (int i = 0; i < 64; ++i)
                 s += "é";
             return s;
         }(),
         true},
    };
    // Streaming the text after the check names the failing case in the gtest output.
    for (const auto& c : cases)
        EXPECT_EQ(LocalCollectionManifest::isValidSlug(c.text), c.valid) << c.text;
}

// From these cases, runs of anything that is not a letter or digit become one dash, leading dashes
// are dropped and letters are lowercased. A decomposed letter is composed where a precomposed form
// exists, and the result is cut to 64 characters. "---" and "" both give an empty slug, which
// isValidSlug refuses.
TEST(Slugs, Slugify) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Visual Studio Code", "visual-studio-code"},
        {"  Notion — Beta!", "notion-beta"},
        {"Hello, World!", "hello-world"},
        {"---", ""},
        {"", ""},
        {std::string(70, 'x'), std::string(64, 'x')},
        {"Ça Va Été", "ça-va-été"},
        {"1Password 7", "1password-7"},
        {"E\u0301clair", "\u00e9clair"}, // both forms of a letter slug alike
        {"q\u0301 bar", "q\u0301-bar"},  // marks that do not compose are kept
        {"Ａｐｐ", "ａｐｐ"},            // full-width letters are letters
    };
    for (const auto& [text, slug] : cases)
        EXPECT_EQ(slugify(text), slug) << text;
}

// 63 "a" plus " b" joins to 63 "a", a dash and "b", which is 65 characters. The cut to 64 keeps
// the dash and drops the "b", so the slug ends in a dash, which the slug rule allows.
TEST(Slugs, SlugifyCutsAfterJoiningSoItCanEndInADash) {
    std::string text = std::string(63, 'a') + " b";
    EXPECT_EQ(slugify(text), std::string(63, 'a') + "-");
}

// Dashes split the slug into words and empty words are dropped. Only each word's first character
// is uppercased, and the rest is kept as written, so "mIRROR" stays as it is. "ß" uppercases to
// the two letters "SS".
TEST(Slugs, Titleize) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"visual-studio-code", "Visual Studio Code"}, {"a--b", "A B"}, {"-deep-sea-", "Deep Sea"},
        {"iPhone-mIRROR", "IPhone MIRROR"},           {"ßig", "SSig"}, {"", ""},
    };
    for (const auto& [slug, title] : cases)
        EXPECT_EQ(titleizeSlug(slug), title) << slug;
}

// Matching is exact and case sensitive, with no trimming or prefix matching, so " pending" and
// "skip" are refused.
TEST(Statuses, OnlyTheFourLowerCaseWordsParse) {
    EXPECT_EQ(localCollectionIconStatus("pending"), LocalCollectionIconStatus::pending);
    EXPECT_EQ(localCollectionIconStatus("done"), LocalCollectionIconStatus::done);
    EXPECT_EQ(localCollectionIconStatus("rejected"), LocalCollectionIconStatus::rejected);
    EXPECT_EQ(localCollectionIconStatus("skipped"), LocalCollectionIconStatus::skipped);
    for (const char* text : {"Rejected", "DONE", "", "skip", " pending"})
        EXPECT_EQ(localCollectionIconStatus(text), std::nullopt) << text;
}

// A date is whole seconds in UTC, and the offset forms are converted: 10:15 at +01:00 and 04:45 at
// -04:30 are both 09:15Z. Each of these gives nullopt: fractional seconds, a space for T, a
// missing zone, an impossible day, hour 24, a bare number, unpadded fields, lowercase t or z, and
// empty text.
TEST(ManifestDates, FormatAndParse) {
    ManifestDate date = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 9h + 15min;
    EXPECT_EQ(formatManifestDate(date), "2026-03-01T09:15:00Z");
    EXPECT_EQ(parseManifestDate("2026-03-01T09:15:00Z"), date);
    EXPECT_EQ(parseManifestDate("2026-03-01T10:15:00+01:00"), date);
    EXPECT_EQ(parseManifestDate("2026-03-01T04:45:00-04:30"), date);
    for (const char* text :
         {"2026-03-01T09:15:00.123Z", "2026-03-01 09:15:00Z", "2026-03-01T09:15:00", "2026-02-30T09:15:00Z",
          "2026-03-01T24:00:00Z", "1772356500", "2026-3-1T09:15:00Z", "2026-03-01t09:15:00z", ""})
        EXPECT_EQ(parseManifestDate(text), std::nullopt) << text;
}

// The offset is applied before the year is checked, which keeps parse and format inverse. 23:59:59
// at -23:59 on the last day of 9999 lands in year 10000. One minute before year 0's first instant
// falls before year 0.
TEST(ManifestDates, EveryDateReadIsOneThatCanBeWrittenBack) {
    // An offset can move a date out of the four-digit years that are written.
    for (const char* text :
         {"9999-12-31T23:59:59-23:59", "9999-12-31T23:00:00-01:00", "0000-01-01T00:00:00+00:01"})
        EXPECT_EQ(parseManifestDate(text), std::nullopt) << text;
    struct Case {
        const char* read;
        const char* written;
    } cases[] = {
        {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
        {"9999-12-31T23:59:59+23:59", "9999-12-31T00:00:59Z"},
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
        {"0000-01-01T23:59:00+23:59", "0000-01-01T00:00:00Z"},
    };
    // 23:59:59 at +23:59 is 23:59:59 minus 23:59, which gives 00:00:59Z on the same day. Reparsing
    // the written text must give back the same date.
    for (const auto& c : cases) {
        auto date = parseManifestDate(c.read);
        ASSERT_TRUE(date) << c.read;
        EXPECT_EQ(formatManifestDate(*date), c.written);
        EXPECT_EQ(parseManifestDate(formatManifestDate(*date)), date);
    }
}

// Icons are inserted xcode first, so the encoded order is seen to come from the keys rather than
// from insertion. xcode leaves attempts and dark at their defaults, and notion has no reason.
LocalCollectionManifest sampleManifest() {
    LocalCollectionManifest manifest;
    manifest.slug = "naruto";
    manifest.name = "Naruto";
    manifest.description = "";
    manifest.accent = "#8b8b8b";
    manifest.provider = "agent";
    manifest.createdAt = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 9h + 15min;
    LocalCollectionIconEntry notion;
    notion.appName = "Notion";
    notion.status = LocalCollectionIconStatus::done;
    notion.attempts = 2;
    notion.dark = true;
    notion.updatedAt = manifest.createdAt + 1h;
    LocalCollectionIconEntry xcode;
    xcode.appName = "Xcode";
    xcode.status = LocalCollectionIconStatus::skipped;
    xcode.reason = "no extractable icon";
    xcode.updatedAt = manifest.createdAt + 2h;
    manifest.icons = {{"xcode", xcode}, {"notion", notion}};
    return manifest;
}

// The expected text uses two-space indents, " : " separators and sorted keys at every level, and
// ends with a newline. The empty description is written, while unset optionals such as stylePrompt
// and notion's reason are left out. Defaulted attempts 0 and dark false are written, and an empty
// publish state is written as {}.
TEST(ManifestEncoding, PrettySortedKeysISODatesAndNoAbsentOptionals) {
    EXPECT_EQ(sampleManifest().encoded(), R"({
  "accent" : "#8b8b8b",
  "createdAt" : "2026-03-01T09:15:00Z",
  "description" : "",
  "icons" : {
    "notion" : {
      "appName" : "Notion",
      "attempts" : 2,
      "dark" : true,
      "status" : "done",
      "updatedAt" : "2026-03-01T10:15:00Z"
    },
    "xcode" : {
      "appName" : "Xcode",
      "attempts" : 0,
      "dark" : false,
      "reason" : "no extractable icon",
      "status" : "skipped",
      "updatedAt" : "2026-03-01T11:15:00Z"
    }
  },
  "name" : "Naruto",
  "provider" : "agent",
  "publish" : {},
  "schema" : 1,
  "slug" : "naruto"
}
)");
}

// Setting the optional fields, including the publish dates, checks that decode(encoded()) gives
// back an equal manifest. It also checks that publish dates use the same ISO form.
TEST(ManifestEncoding, RoundTripsWithAPublishState) {
    LocalCollectionManifest manifest = sampleManifest();
    manifest.stylePrompt = "bold anime cel-shading";
    manifest.publish.remoteSlug = "naruto-2";
    manifest.publish.publishedAt = manifest.createdAt + 3h;
    manifest.publish.finalizedAt = manifest.createdAt + 4h;
    std::string bytes = manifest.encoded();
    EXPECT_NE(bytes.find("\"publishedAt\" : \"2026-03-01T12:15:00Z\""), std::string::npos);
    EXPECT_EQ(LocalCollectionManifest::decode(bytes), manifest);
}

// Only icons whose status is done are listed, so the skipped xcode is left out. The result is in
// plain byte order, which puts "Arc" before the lowercase keys.
TEST(ManifestEncoding, DoneAppSlugsInPlainOrder) {
    LocalCollectionManifest manifest = sampleManifest();
    for (const char* key : {"zoom", "Arc", "beta"}) {
        LocalCollectionIconEntry entry;
        entry.status = LocalCollectionIconStatus::done;
        manifest.icons[key] = entry;
    }
    EXPECT_EQ(manifest.doneAppSlugs(), (std::vector<std::string>{"Arc", "beta", "notion", "zoom"}));
}

// The smallest object decode accepts: every required key and one pending icon. Tests copy it and
// break one part.
core::Json minimalManifestJson() {
    return core::Json::parse(R"({"schema": 1, "slug": "s", "name": "S", "description": "", "accent": "red",
        "createdAt": "2026-03-01T09:15:00Z", "publish": {},
        "icons": {"a": {"appName": "A", "status": "pending", "attempts": 0, "dark": false,
                        "updatedAt": "2026-03-01T09:15:00Z"}}})");
}

// A null and a missing key both decode to nullopt, and an empty publish object equals the default
// state. Accent is taken as any string, not checked as a colour.
TEST(ManifestDecoding, OptionalKeysMayBeMissingOrNull) {
    core::Json json = minimalManifestJson();
    json["stylePrompt"] = nullptr;
    auto manifest = LocalCollectionManifest::decode(json.dump());
    EXPECT_EQ(manifest.stylePrompt, std::nullopt);
    EXPECT_EQ(manifest.provider, std::nullopt);
    EXPECT_EQ(manifest.publish, LocalCollectionPublishState{});
    EXPECT_EQ(manifest.icons.at("a").reason, std::nullopt);
    EXPECT_EQ(manifest.accent, "red");
}

// Each case damages one part of the minimal manifest. decode must throw JSONDecodingError whose
// text names the problem and gives a dotted path to it, or "the top level".
TEST(ManifestDecoding, RefusalsNameTheProblemAndWhere) {
    struct Case {
        const char* name;
        std::function<void(core::Json&)> breakIt;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"no publish", [](core::Json& j) { j.erase("publish"); }, "Missing required key at publish"},
        {"no schema", [](core::Json& j) { j.erase("schema"); }, "Missing required key at schema"},
        {"unknown status", [](core::Json& j) { j["icons"]["a"]["status"] = "Done"; },
         "Unknown status \"Done\" at icons.a.status (expected pending, done, rejected or skipped)"},
        {"numeric date", [](core::Json& j) { j["createdAt"] = 794'000'000; },
         "Expected a string at createdAt but found a number"},
        {"fractional date", [](core::Json& j) { j["icons"]["a"]["updatedAt"] = "2026-03-01T09:15:00.5Z"; },
         "Expected a date in ISO 8601 form (\"2026-03-01T09:15:00Z\") at icons.a.updatedAt but found "
         "\"2026-03-01T09:15:00.5Z\""},
        {"published at", [](core::Json& j) { j["publish"]["publishedAt"] = "yesterday"; },
         "Expected a date in ISO 8601 form (\"2026-03-01T09:15:00Z\") at publish.publishedAt but found "
         "\"yesterday\""},
        {"attempts fraction", [](core::Json& j) { j["icons"]["a"]["attempts"] = 1.5; },
         "Number at icons.a.attempts is not a whole number that fits 64 bits"},
        {"dark as number", [](core::Json& j) { j["icons"]["a"]["dark"] = 0; },
         "Expected a boolean at icons.a.dark but found a number"},
        {"icons as array", [](core::Json& j) { j["icons"] = core::Json::array(); },
         "Expected an object at icons but found an array"},
        {"top level array", [](core::Json& j) { j = core::Json::array({j}); },
         "Expected an object at the top level but found an array"},
    };
    // Reaching ADD_FAILURE means decode returned instead of throwing, which is a failure for that
    // case.
    for (const auto& c : cases) {
        core::Json json = minimalManifestJson();
        c.breakIt(json);
        try {
            LocalCollectionManifest::decode(json.dump());
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const core::JSONDecodingError& error) {
            EXPECT_EQ(std::string(error.what()), c.description) << c.name;
        }
    }
}

// Text that is not JSON at all, empty text included, raises the same error type as a structural
// problem.
TEST(ManifestDecoding, TextThatIsNotJSON) {
    EXPECT_THROW(LocalCollectionManifest::decode("{ not json"), core::JSONDecodingError);
    EXPECT_THROW(LocalCollectionManifest::decode(""), core::JSONDecodingError);
}

// badImage and publishFailed pass their text through unchanged, while the other three put the name
// inside fixed guidance text.
TEST(LocalCollectionErrors, Messages) {
    EXPECT_STREQ(LocalCollectionError::invalidSlug("Deep").what(),
                 "Invalid collection slug 'Deep'. Use lowercase letters, digits, and dashes (max 64 chars).");
    EXPECT_STREQ(LocalCollectionError::alreadyExists("deep").what(),
                 "A local collection named 'deep' already exists.");
    EXPECT_STREQ(LocalCollectionError::notFound("deep").what(),
                 "No local collection named 'deep'. Run `mivora collections create` first.");
    EXPECT_STREQ(LocalCollectionError::badImage("bad").what(), "bad");
    EXPECT_STREQ(LocalCollectionError::publishFailed("nope").what(), "nope");
}

} // namespace
} // namespace mivora::collections
