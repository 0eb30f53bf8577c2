// The pure pieces of the catalog search: the match tiers, the ranking order,
// the tolerant parser of the service's answers, the two selection routines
// and the forms of a request.
#include "catalog/catalog_api.h"
#include "catalog/catalog_constants.h"
#include "catalog/catalog_search.h"
#include "platform/http.h"

#include <gtest/gtest.h>

namespace mivora::catalog {
namespace {

using Tier = CatalogAPI::MatchTier;

// Each test icon's id is its position in the list (0, 1, 2, ...) and both URLs are built from the
// name. Later assertions can therefore tell equal-named icons apart by id or URL.
std::vector<CatalogIcon> named(const std::vector<std::pair<std::string, int64_t>>& items) {
    std::vector<CatalogIcon> icons;
    for (const auto& [name, downloads] : items)
        icons.push_back({static_cast<int64_t>(icons.size()), name, "https://x/" + name + ".icns",
                         "https://x/" + name + ".png", downloads});
    return icons;
}

// Reduces a result to its app names in order, so a whole ranking compares as one vector.
std::vector<std::string> names(const std::vector<CatalogIcon>& icons) {
    std::vector<std::string> result;
    for (const auto& icon : icons)
        result.push_back(icon.appName);
    return result;
}

// Each row gives a candidate, a query and the expected tier. Case, surrounding spaces, punctuation
// and hyphens are ignored, so "visual-studio code" is exact for "Visual Studio Code". A query that
// is empty or only punctuation matches nothing. Case folding reaches non-ASCII letters, so "ÄRZTE"
// is exact for "ärzte".
TEST(CatalogSearch, MatchTierTable) {
    struct Case {
        std::string candidate;
        std::string query;
        Tier tier;
    } cases[] = {
        {"Safari", "safari", Tier::exact},
        {"safari!", "  SAFARI ", Tier::exact},
        {"Visual Studio Code", "visual-studio code", Tier::exact},
        {"Safari Dark", "safari", Tier::prefix},
        {"Visual Studio Code Blue", "Visual Studio", Tier::prefix},
        {"Dark Safari", "safari", Tier::words},
        {"Code Studio Visual", "visual studio", Tier::words},
        {"Safaris", "safari", Tier::substring},
        {"Notes Pro", "tes pro", Tier::substring},
        {"Sticky Notes", "notes pro", Tier::none},
        {"Chrome", "safari", Tier::none},
        {"Safari", "", Tier::none},
        {"Safari", "-- !", Tier::none},
        {"", "safari", Tier::none},
        {"Ärzte App", "ärzte", Tier::prefix},
        {"ÄRZTE", "ärzte", Tier::exact},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CatalogAPI::matchTier(c.candidate, c.query), c.tier) << c.candidate << " / " << c.query;

    // Raw values 0 to 4 map onto the tiers, with none at 0 and exact at 4. Values outside that
    // range, in either direction, give nullopt rather than being clamped.
    EXPECT_EQ(matchTierFromRawValue(0), Tier::none);
    EXPECT_EQ(matchTierFromRawValue(4), Tier::exact);
    EXPECT_EQ(matchTierFromRawValue(5), std::nullopt);
    EXPECT_EQ(matchTierFromRawValue(-1), std::nullopt);
}

TEST(CatalogSearch, RankingOrdersByTierThenDownloadsThenName) {
    // Non-matches are dropped: Chrome is absent despite its 9000 downloads. Tier outranks
    // downloads: Safaris, with 2000 downloads, is only a substring match and so comes last.
    auto icons = named(
        {{"Safari", 10}, {"Safari Dark", 500}, {"Dark Safari", 900}, {"Safaris", 2000}, {"Chrome", 9000}});
    EXPECT_EQ(names(CatalogAPI::rankMatches(icons, "safari")),
              (std::vector<std::string>{"Safari", "Safari Dark", "Dark Safari", "Safaris"}));

    // Same tier: more downloads first, then code-point order (upper case before lower).
    auto ties = named({{"notion b", 5}, {"Notion Z", 5}, {"Notion A", 7}, {"notion a", 5}});
    // "Notion A" leads with 7 downloads. The three with 5 then follow by name, "Notion Z" before
    // "notion a".
    EXPECT_EQ(names(CatalogAPI::rankMatches(ties, "notion")),
              (std::vector<std::string>{"Notion A", "Notion Z", "notion a", "notion b"}));

    // Equal in every key: the order of arrival stays.
    auto twins = named({{"Notion", 3}, {"Notion", 3}, {"Notion", 3}});
    // The ranking is stable. Three identical entries keep ids 0, 1, 2, and only the ids or URLs
    // can show it.
    auto ranked = CatalogAPI::rankMatches(twins, "Notion");
    ASSERT_EQ(ranked.size(), 3u);
    EXPECT_EQ(ranked[0].icnsUrl, twins[0].icnsUrl);
    EXPECT_EQ(ranked[0].id, 0);
    EXPECT_EQ(ranked[1].id, 1);
    EXPECT_EQ(ranked[2].id, 2);

    // An empty query matches nothing, so ranking gives an empty list even with icons present.
    EXPECT_TRUE(CatalogAPI::rankMatches(icons, "").empty());
}

TEST(CatalogSearch, IconsMatchingAppKeepsWholeWordMatchesInOrder) {
    auto icons =
        named({{"Sticky Notes Pro", 1}, {"Notesy", 9}, {"Notes", 2}, {"Notion", 5}, {"Notes Dark", 3}});
    // Only names holding "Notes" as a whole word are kept, in input order whatever their
    // downloads. "Notesy" and "Notion" are dropped. "..." has no words, so it keeps nothing.
    EXPECT_EQ(names(CatalogAPI::iconsMatchingApp(icons, "Notes")),
              (std::vector<std::string>{"Sticky Notes Pro", "Notes", "Notes Dark"}));
    EXPECT_TRUE(CatalogAPI::iconsMatchingApp(icons, "...").empty());
    EXPECT_TRUE(CatalogAPI::iconsMatchingApp({}, "Notes").empty());
}

TEST(CatalogSearch, PickIconByStyleWords) {
    auto icons = named({{"Notion", 0}, {"Notion Blue Dark", 0}, {"Notion Darkblue", 0}});
    struct Case {
        std::optional<std::string> style;
        std::optional<std::string> picked;
    } cases[] = {
        {std::nullopt, "Notion"},
        {"", "Notion"},
        {"!!", "Notion"},                  // no style words at all
        {"dark blue", "Notion Blue Dark"}, // every style word is a name word
        {"DARK", "Notion Blue Dark"},
        {"darkblue", "Notion Darkblue"},
        {"lue", "Notion Blue Dark"}, // only the substring pass finds it
        {"arkblu", "Notion Darkblue"},
        {"yellow", std::nullopt},
        {"dark yellow", std::nullopt},
    };
    // With no style words the first icon is taken. Otherwise an icon whose name words contain
    // every style word is taken. Failing that, a substring pass runs: "lue" lands on the first
    // icon holding it. A style word found nowhere gives nullopt, even beside one that matches
    // ("dark yellow").
    for (const auto& c : cases) {
        auto picked = CatalogAPI::pickIcon(icons, c.style);
        EXPECT_EQ(picked ? std::optional(picked->appName) : std::nullopt, c.picked)
            << c.style.value_or("(none)");
    }
    // An empty list gives nullopt with or without a style.
    EXPECT_EQ(CatalogAPI::pickIcon({}, std::nullopt), std::nullopt);
    EXPECT_EQ(CatalogAPI::pickIcon({}, "dark"), std::nullopt);
}

// Every odd shape yields a list, possibly empty, never an exception. The list key is chosen by
// precedence, not by position: "hits", then "data", then "icons". A key is passed over when it is
// not an array or when it holds a non-object. An empty "hits" array still wins. In elements, a
// non-string appName falls back to "name", but an empty appName, a missing lowResPngUrl or a
// numeric icnsUrl drops the element. Unknown keys are ignored.
TEST(CatalogSearch, ParserToleratesOddAnswerShapes) {
    const std::string one = R"({"appName":"A","icnsUrl":"i","lowResPngUrl":"p"})";
    const std::string two = R"({"appName":"B","icnsUrl":"i","lowResPngUrl":"p"})";
    struct Case {
        std::string label;
        std::string body;
        std::vector<std::string> names;
    } cases[] = {
        {"not JSON", "<html>", {}},
        {"top-level array", "[" + one + "]", {}},
        {"no list", R"({"total":3})", {}},
        {"hits before data", R"({"data":[)" + two + R"(],"hits":[)" + one + "]}", {"A"}},
        {"hits a string", R"({"hits":"x","data":[)" + two + "]}", {"B"}},
        {"hits holds a non-object", R"({"hits":[)" + one + R"(,3],"icons":[)" + two + "]}", {"B"}},
        {"empty hits wins", R"({"hits":[],"data":[)" + two + "]}", {}},
        {"icons last", R"({"data":{},"icons":[)" + one + "]}", {"A"}},
        {"elements",
         R"({"hits":[
            {"appName":"NoPng","icnsUrl":"i"},
            {"appName":"","name":"EmptyAppName","icnsUrl":"i","lowResPngUrl":"p"},
            {"appName":7,"name":"FromName","icnsUrl":"i","lowResPngUrl":"p"},
            {"icnsUrl":"i","lowResPngUrl":"p"},
            {"appName":"NumericUrl","icnsUrl":1,"lowResPngUrl":"p"},
            {"name":"Kept","icnsUrl":"i","lowResPngUrl":"p","extra":{"deep":[1,2]}}
         ]})",
         {"FromName", "Kept"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(CatalogAPI::parseIconsResponse(c.body)), c.names) << c.label;
}

// Both base-URL variables are cleared so the rewrite below uses the default base that the expected
// address assumes.
TEST(CatalogSearch, ParsedIconsAreNumberedAndTheirAddressesRewritten) {
    ::unsetenv("MIVORA_API_BASE_URL");
    ::unsetenv("VANTORQUELL_API_BASE_URL");
    // An icnsUrl under the first legacy prefix is moved onto the current origin with its path
    // kept. Other origins, like the cdn one, stay as they are.
    std::string legacy = kLegacyOriginPrefixes[0];
    std::string body = R"({"hits":[
        {"appName":"Skipped","icnsUrl":"i"},
        {"appName":"A","icnsUrl":")" +
                       legacy + R"(/icons/a.icns","lowResPngUrl":"https://cdn.example/a.png","downloads":12},
        {"appName":"B","icnsUrl":"i","lowResPngUrl":"p","downloads":"40"},
        {"appName":"C","icnsUrl":"i","lowResPngUrl":"p","downloads":3.0},
        {"appName":"D","icnsUrl":"i","lowResPngUrl":"p","downloads":true},
        {"appName":"E","icnsUrl":"i","lowResPngUrl":"p","downloads":18446744073709551615},
        {"name":"X","icnsUrl":"i"},
        {"name":"F","icnsUrl":"i","lowResPngUrl":"p"}
    ]})";
    auto icons = CatalogAPI::parseIconsResponse(body);
    // Eight entries minus the two without lowResPngUrl leave 6. Ids count only kept entries, so
    // the skipped first entry takes no number.
    ASSERT_EQ(icons.size(), 6u);
    for (size_t i = 0; i < icons.size(); ++i)
        EXPECT_EQ(icons[i].id, static_cast<int64_t>(i));
    EXPECT_EQ(icons[0].icnsUrl, "https://catalog.mivora.example/icons/a.icns");
    EXPECT_EQ(icons[0].lowResPngUrl, "https://cdn.example/a.png");
    std::vector<int64_t> downloads;
    for (const auto& icon : icons)
        downloads.push_back(icon.downloads);
    // Downloads come only from numbers that fit int64, so 3.0 gives 3. The string "40", true and a
    // value past the int64 range all give 0.
    EXPECT_EQ(downloads, (std::vector<int64_t>{12, 0, 3, 0, 0, 0}));
    // Without "appName" the plain "name" names the icon.
    EXPECT_EQ(icons[5].appName, "F");
}

TEST(CatalogSearch, RequestForms) {
    // hitsPerPage 50 and the sort are fixed. The page is passed as given, and `true` adds the
    // single "isLiquidGlass = true" filter.
    EXPECT_EQ(searchPageRequestBody("notion yellow", false, 1),
              R"({"query":"notion yellow","searchOptions":{"hitsPerPage":50,"page":1,"filters":[],)"
              R"("sort":["timeStamp:desc","category:asc"]}})");
    EXPECT_EQ(
        searchPageRequestBody("Safari", true, 10),
        R"({"query":"Safari","searchOptions":{"hitsPerPage":50,"page":10,"filters":["isLiquidGlass = true"],)"
        R"("sort":["timeStamp:desc","category:asc"]}})");

    // The shortening applies only to these exact spellings. Lower case or a trailing space leaves
    // the text untouched.
    EXPECT_EQ(catalogSearchText("Discord PTB"), "Discord");
    EXPECT_EQ(catalogSearchText("PyCharm Professional Edition"), "PyCharm");
    EXPECT_EQ(catalogSearchText("discord ptb"), "discord ptb");
    EXPECT_EQ(catalogSearchText("Discord PTB "), "Discord PTB ");

    // A space and each UTF-8 byte of "é" are escaped, while the allowed punctuation stays.
    EXPECT_EQ(platform::percentEncoded("a b/c?d=é&+~", platform::kURLQueryAllowedPunctuation),
              "a%20b/c?d=%C3%A9&+~");
    // With only '#' allowed, the zero byte becomes %00 instead of ending the text, and '%' itself
    // becomes %25.
    EXPECT_EQ(platform::percentEncoded(std::string("x\0y#%", 5), "#"), "x%00y#%25");
}

} // namespace
} // namespace mivora::catalog
