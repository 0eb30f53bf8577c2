// list: the alias and cached-icon sections, their flags and blank line, the
// missing marks, the plain name order and the JSON reply.
#include "core/json.h"
#include "platform/filesystem.h"
#include "support/icon_cache_fixture.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace mivora::testing {
namespace {

using core::Json;

class List : public ::testing::Test {
protected:
    void SetUp() override {
        // The time zone is fixed to UTC so that the "Cached:" lines in the expected outputs print
        // the same clock time on any machine; a test that needs another zone sets it before its
        // own run.
        sandbox.environment["TZ"] = "UTC";
        sandbox.environment["LANG"] = "de_DE.UTF-8"; // a short date and time without a day-period mark
    }

    // Prepends "list" to the flags and runs it. A nonzero status or any stderr is recorded as a
    // failure, but the result is still returned so the caller can compare stdout.
    RunResult list(const std::vector<std::string>& flags) const {
        std::vector<std::string> arguments = {"list"};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        auto result = sandbox.run(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return result;
    }

    Sandbox sandbox;
};

// Each flag set is checked twice: once with nothing stored, and once after one alias and one cache
// entry are written.
TEST_F(List, SectionFlagsAndTheBlankLineBetween) {
    struct Case {
        std::vector<std::string> flags;
        std::string empty, filled;
    };
    const std::string aliases = "Aliases (1):\n  Arc → Browser\n";
    // /nowhere/Arc.app does not exist and A.png is never written into the images folder, so this
    // entry carries both missing marks.
    const std::string icons = "Cached Icons (1):\n  Arc [app missing] [icon file missing]\n"
                              "    Path:   /nowhere/Arc.app\n    Cached: 03.01.24, 18:40\n";
    // With no flags, both sections print with a blank line between them. With one flag, only that
    // section prints. With both flags, in either order, both sections print in the same order and
    // without the blank line, whether they are empty or filled.
    const std::vector<Case> cases = {
        {{}, "No aliases configured.\n\nNo cached icons.\n", aliases + "\n" + icons},
        {{"--aliases"}, "No aliases configured.\n", aliases},
        {{"--icons"}, "No cached icons.\n", icons},
        {{"--aliases", "--icons"}, "No aliases configured.\nNo cached icons.\n", aliases + icons},
        {{"--icons", "--aliases"}, "No aliases configured.\nNo cached icons.\n", aliases + icons},
    };
    // Nothing is stored yet, so every case expects its "No ..." messages.
    for (const auto& c : cases)
        EXPECT_EQ(list(c.flags).out, c.empty);
    writeAliases(sandbox, {{"Arc", "Browser"}});
    writeIconCache(sandbox, {{.appPath = "/nowhere/Arc.app", .appName = "Arc", .iconFileName = "A.png"}});
    for (const auto& c : cases)
        EXPECT_EQ(list(c.flags).out, c.filled);
}

// The order is plain character-code order, not the de_DE collation: capitals come before lower
// case, and "Émail" comes after both. The same rule puts "Gone", "Mail" and "Zed" ahead of "arc"
// in the cache section.
TEST_F(List, PlainNameOrderAndTheMissingMarks) {
    writeAliases(sandbox, {{"notion", "Notes"}, {"Arc", "Browser"}, {"Zed", "Editor"}, {"Émail", "Post"}});
    // Zed and Mail are real apps in the sandbox, so neither gets "[app missing]".
    std::string zed = sandbox.addApp({.name = "Zed"});
    std::string mail = sandbox.addApp({.name = "Mail"});
    std::vector<FixtureCacheEntry> entries = {
        {.appPath = zed, .appName = "Zed", .iconFileName = "zed.png"},
        {.appPath = sandbox.dir() + "/gone/arc.app", .appName = "arc", .iconFileName = "arc.png"},
        // Only the light slot is looked at: the dark image is there, the light one is not.
        {.appPath = mail, .appName = "Mail", .iconFileName = "mail.png", .darkIconFileName = "mail-dark.png"},
        {.appPath = sandbox.dir() + "/gone/Gone.app",
         .appName = "Gone",
         .iconFileName = "gone.png",
         .timestamp = 0.5},
    };
    writeIconCache(sandbox, entries);
    // Only these three images exist. arc.png is never written, and Mail has only its dark image,
    // so both "arc" and "Mail" show "[icon file missing]".
    sandbox.writeFile(cachedImage(sandbox, "zed.png"), "png");
    sandbox.writeFile(cachedImage(sandbox, "mail-dark.png"), "png");
    sandbox.writeFile(cachedImage(sandbox, "gone.png"), "png");
    // Gone's explicit timestamp of 0.5 prints as 01.01.01, 00:00. Entries that leave the timestamp
    // to the fixture all show the same 03.01.24, 18:40.
    EXPECT_EQ(list({}).out, "Aliases (4):\n"
                            "  Arc → Browser\n"
                            "  Zed → Editor\n"
                            "  notion → Notes\n"
                            "  Émail → Post\n"
                            "\n"
                            "Cached Icons (4):\n"
                            "  Gone [app missing]\n"
                            "    Path:   " +
                                sandbox.dir() +
                                "/gone/Gone.app\n"
                                "    Cached: 01.01.01, 00:00\n"
                                "  Mail [icon file missing]\n"
                                "    Path:   " +
                                mail +
                                "\n"
                                "    Cached: 03.01.24, 18:40\n"
                                "  Zed\n"
                                "    Path:   " +
                                zed +
                                "\n"
                                "    Cached: 03.01.24, 18:40\n"
                                "  arc [app missing] [icon file missing]\n"
                                "    Path:   " +
                                sandbox.dir() +
                                "/gone/arc.app\n"
                                "    Cached: 03.01.24, 18:40\n");
}

// The same entry is printed under two environments. In Tokyo, 18:40 UTC plus nine hours becomes
// 03:40 on the next day, 04.01.24. Under en_US, the date turns into month/day/year with a 12-hour
// clock.
TEST_F(List, TheDateFollowsTheUsersLocaleAndTimeZone) {
    writeIconCache(sandbox, {{.appPath = "/A.app", .appName = "A", .iconFileName = "a.png"}});
    // Only the zone changes here; LANG stays de_DE, so the date keeps the day.month.year form.
    sandbox.environment["TZ"] = "Asia/Tokyo";
    EXPECT_NE(list({"--icons"}).out.find("    Cached: 04.01.24, 03:40\n"), std::string::npos);
    sandbox.environment["LANG"] = "en_US.UTF-8";
    // TZ is set back to UTC, so the second run differs from the fixture default only in its
    // locale.
    sandbox.environment["TZ"] = "UTC";
    EXPECT_NE(list({"--icons"}).out.find("    Cached: 1/3/24, 6:40"), std::string::npos);
}

TEST_F(List, EntriesPointingAtMissingOrUnreadableFilesAreMarkedAndListed) {
    std::string present = sandbox.addApp({.name = "Present"});
    // Dangling's image is a symbolic link to a file that does not exist. Outside's file name
    // climbs out of the images folder with "..". Link's app path is a symbolic link to a deleted
    // app. Unreadable's image exists but has mode 0.
    std::vector<FixtureCacheEntry> entries = {
        {.appPath = present, .appName = "Dangling", .iconFileName = "dangling.png"},
        {.appPath = present, .appName = "Outside", .iconFileName = "../outside.png"},
        {.appPath = sandbox.dir() + "/link.app", .appName = "Link", .iconFileName = "ok.png"},
        {.appPath = present, .appName = "Unreadable", .iconFileName = "locked.png"},
    };
    // Keys differ from the entries' paths here; the listing goes by the entries.
    Json cache = Json::object();
    // The keys "/key0" to "/key3" differ from each entry's appPath, so the listing has to take the
    // path from the entry itself.
    for (size_t i = 0; i < entries.size(); ++i)
        cache["/key" + std::to_string(i)] = entries[i].toJson();
    sandbox.writeFile(iconCacheFile(sandbox), cache.dump());
    // The images folder is created first, so the dangling link has a folder to sit in.
    platform::createDirectories(cachedImagesFolder(sandbox));
    platform::createSymbolicLink(cachedImage(sandbox, "dangling.png"), sandbox.dir() + "/nothing.png");
    sandbox.writeFile(cachedImage(sandbox, "../outside.png"), "outside the cache folder");
    sandbox.writeFile(cachedImage(sandbox, "ok.png"), "png");
    platform::createSymbolicLink(sandbox.dir() + "/link.app", sandbox.dir() + "/deleted.app");
    sandbox.writeFile(cachedImage(sandbox, "locked.png"), "png");
    ::chmod(cachedImage(sandbox, "locked.png").c_str(), 0);
    auto out = list({"--icons"}).out;
    EXPECT_NE(out.find("\n  Dangling [icon file missing]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n  Link [app missing]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n  Outside [icon file missing]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n  Unreadable\n"), std::string::npos) << out; // it exists; list only looks
    // rfind with position 0 succeeds only on a prefix, so this checks that the output begins with
    // the header. The count of 4 shows that none of the broken entries was dropped.
    EXPECT_EQ(out.rfind("Cached Icons (4):\n", 0), 0u) << out;
}

TEST_F(List, AnUnreadableCacheFileFallsBackToTheDesktopApplicationsCopy) {
    // A folder at the cache file's path makes the file unreadable. The listing must then take both
    // the icons and the aliases from the app defaults written next.
    platform::createDirectories(iconCacheFile(sandbox)); // a folder where the file should be
    writeAppDefaults(
        sandbox, {{"com.mivora.cachedIcons",
                   iconCacheJson({{.appPath = "/A.app", .appName = "A", .iconFileName = "a.png"}}).dump()},
                  {"AliasName", R"({"A":"Alpha"})"}});
    EXPECT_EQ(list({}).out, "Aliases (1):\n  A → Alpha\n\nCached Icons (1):\n"
                            "  A [app missing] [icon file missing]\n    Path:   /A.app\n"
                            "    Cached: 03.01.24, 18:40\n");
}

// Both lists come out sorted: Arc before notion, and Mail before Zed, even though Zed was written
// first.
TEST_F(List, JsonReply) {
    writeAliases(sandbox, {{"notion", "Notes"}, {"Arc", "Browser"}});
    writeIconCache(sandbox, {{.appPath = "/b/Zed.app", .appName = "Zed", .iconFileName = "z.png"},
                             {.appPath = "/a/Mail.app",
                              .appName = "Mail",
                              .iconFileName = "m.png",
                              .darkIconFileName = "md.png",
                              .timestamp = 726000000.25,
                              .appVersion = "16.0"}});
    Json aliases = Json::array(
        {{{"aliasName", "Browser"}, {"appName", "Arc"}}, {{"aliasName", "Notes"}, {"appName", "notion"}}});
    // Mail carries its appVersion, dark image and fractional timestamp. Zed has none of the
    // optional fields, and its fixture-default timestamp appears as a whole number.
    Json icons = Json::array({{{"appName", "Mail"},
                               {"appPath", "/a/Mail.app"},
                               {"appVersion", "16.0"},
                               {"darkIconFileName", "md.png"},
                               {"iconFileName", "m.png"},
                               {"timestamp", 726000000.25}},
                              {{"appName", "Zed"},
                               {"appPath", "/b/Zed.app"},
                               {"iconFileName", "z.png"},
                               {"timestamp", 726000000}}});
    struct Case {
        std::vector<std::string> flags;
        Json expected;
    };
    // A section flag with --json empties the other array but keeps its key.
    for (const auto& c : std::vector<Case>{
             {{"--json"}, {{"aliases", aliases}, {"cachedIcons", icons}}},
             {{"--json", "--aliases"}, {{"aliases", aliases}, {"cachedIcons", Json::array()}}},
             {{"--icons", "--json"}, {{"aliases", Json::array()}, {"cachedIcons", icons}}},
             {{"--json", "--aliases", "--icons"}, {{"aliases", aliases}, {"cachedIcons", icons}}},
         }) {
        auto result = list(c.flags);
        // The replies are compared after parsing, so key order and whitespace do not matter here;
        // the printed form is checked below.
        EXPECT_EQ(Json::parse(result.out), c.expected) << result.out;
    }
    // No dark slot, no key; the pretty form sorts the keys of every entry (and escapes "/").
    auto out = list({"--json", "--icons"}).out;
    // The pretty form uses " : " between key and value, adds two spaces of indentation per level,
    // sorts the keys, and writes "/" as "\/".
    EXPECT_NE(out.find("    {\n      \"appName\" : \"Zed\",\n      \"appPath\" : \"\\/b\\/Zed.app\",\n"
                       "      \"iconFileName\" : \"z.png\",\n      \"timestamp\" : 726000000\n    }"),
              std::string::npos)
        << out;
    // No "null" appears anywhere, so an absent field is left out rather than written as null.
    EXPECT_EQ(list({"--json"}).out.find("null"), std::string::npos);
}

TEST_F(List, NothingStoredIsTwoEmptyArrays) {
    auto result = list({"--json"});
    // With nothing stored, the output is exactly both keys with empty arrays, followed by a
    // trailing newline.
    EXPECT_EQ(result.out, "{\n  \"aliases\" : [],\n  \"cachedIcons\" : []\n}\n");
}

} // namespace
} // namespace mivora::testing
