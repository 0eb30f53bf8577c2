/*
 * These tests pin down the stored forms of icon-engine records and the conversions they depend on:
 * exact appearance values, compact JSON for cache entries and system proxy records, file URLs, and
 * Dock tile property lists. Each record is written with the compact writer, parsed back into a
 * Json tree, and decoded with its FromTree reader, which must give back an equal record. The file
 * URL helpers produce and read the "_CFURLString" values that the Dock tile helpers put into tiles
 * and read back out.
 */
#include "core/base64.h"
#include "core/json.h"
#include "core/json_decoding.h"
#include "icons/appearance.h"
#include "icons/icon_cache.h"
#include "icons/store_trees.h"
#include "icons/system_app_proxies.h"
#include "platform/file_url.h"
#include "platform/property_list.h"

#include <gtest/gtest.h>

namespace mivora::icons {
namespace {

using core::Json;
using platform::Plist;

// Parsing is exact and case-sensitive, with no trimming. allValues lists the values in declaration
// order.
TEST(IconAppearanceValue, ExactRawValuesOnly) {
    using Value = core::ArgumentValue<IconAppearance>;
    EXPECT_EQ(Value::parse("light"), IconAppearance::light);
    EXPECT_EQ(Value::parse("dark"), IconAppearance::dark);
    for (const char* text : {"Dark", "LIGHT", "", " dark", "darkish"})
        EXPECT_EQ(Value::parse(text), std::nullopt) << text;
    // The extra parentheses stop the macro from splitting the braced vector at its comma.
    EXPECT_EQ(Value::allValues(), (std::vector<std::string>{"light", "dark"}));
    EXPECT_EQ(Value::describe(IconAppearance::dark), "dark");
}

// A record in its stored form, and that form as a tree for the reader.
template <class Record> std::string stored(const Record& record) {
    core::CompactJSONWriter out;
    record.write(out);
    return out.take();
}
template <class Record> Json storedTree(const Record& record) {
    return core::parseJSONDocument<Json>(stored(record));
}

TEST(IconCacheEntryJson, CompactInFieldOrderWithOptionalsLeftOut) {
    // Optional text fields are left out when nullopt.
    IconCacheEntry full{"/Applications/A.app", "L.png", "D.png", "A", 756000000.25, "12"};
    // Keys appear in field order, "/" is escaped as "\/", and 756000000.25 is written exactly.
    EXPECT_EQ(stored(full),
              R"({"appPath":"\/Applications\/A.app","iconFileName":"L.png","darkIconFileName":"D.png",)"
              R"("appName":"A","timestamp":756000000.25,"appVersion":"12"})");
    IconCacheEntry bare{"/A.app", "L.png", std::nullopt, "A", 5, std::nullopt};
    EXPECT_EQ(stored(bare), R"({"appPath":"\/A.app","iconFileName":"L.png","appName":"A","timestamp":5})");
    EXPECT_EQ(iconCacheEntryFromTree(storedTree(full)), full);
    EXPECT_EQ(iconCacheEntryFromTree(storedTree(bare)), bare);
    Json withNulls = storedTree(bare);
    withNulls["darkIconFileName"] = nullptr;
    withNulls["appVersion"] = nullptr;
    // An explicit null for an optional field decodes the same as an absent key.
    EXPECT_EQ(iconCacheEntryFromTree(withNulls), bare);
}

TEST(IconCacheEntryJson, MandatoryKeysAndTypes) {
    Json good = storedTree(IconCacheEntry{"/A.app", "L.png", "D.png", "A", 5, "1"});
    // Each of the four mandatory keys is required on its own.
    for (const char* key : {"appPath", "iconFileName", "appName", "timestamp"}) {
        Json missing = good;
        missing.erase(key);
        EXPECT_ANY_THROW(iconCacheEntryFromTree(missing)) << key;
    }
    for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
             {"timestamp", "yesterday"}, {"appName", 3}, {"darkIconFileName", 1}, {"appVersion", true}}) {
        Json wrong = good;
        wrong[key] = value;
        EXPECT_ANY_THROW(iconCacheEntryFromTree(wrong)) << key;
    }
    // decodeIconCache returns nullopt for the whole cache when any entry fails, instead of
    // skipping the bad entry.
    EXPECT_EQ(decodeIconCache("{\"/A.app\":" + good.dump() + ",\"/B.app\":{}}"), std::nullopt)
        << "one bad entry spoils the whole cache";
    // A top-level value that is not an object is refused.
    EXPECT_EQ(decodeIconCache("\"text\""), std::nullopt);
    EXPECT_EQ(decodeIconCache("{\"/A.app\":" + good.dump() + "}")->size(), 1u);
}

TEST(SystemProxyRecordJson, DataAsBase64AndRequiredKeys) {
    SystemProxyRecord record{"/System/Applications/Maps.app",
                             "/Users/u/Applications/Mivora System Apps/Maps.app", "Maps", 700000000.5,
                             std::string("bplist00\0\xff", 10)};
    EXPECT_EQ(stored(record),
              R"({"originalPath":"\/System\/Applications\/Maps.app",)"
              R"("proxyPath":"\/Users\/u\/Applications\/Mivora System Apps\/Maps.app","appName":"Maps",)"
              R"("createdAt":700000000.5,"originalDockEntry":"YnBsaXN0MDAA\/w=="})");
    EXPECT_EQ(systemProxyRecordFromTree(storedTree(record)), record);
    record.originalDockEntry.reset();
    // A missing dock entry is left out of the stored form.
    EXPECT_FALSE(storedTree(record).contains("originalDockEntry"));
    EXPECT_EQ(systemProxyRecordFromTree(storedTree(record)), record);
    Json bad = storedTree(record);
    bad["originalDockEntry"] = "not base64!";
    // Text that is not valid base64 throws; it is not taken as empty data.
    EXPECT_ANY_THROW(systemProxyRecordFromTree(bad));
    bad.erase("originalDockEntry");
    bad.erase("createdAt");
    // originalDockEntry was erased first, so only the missing createdAt can cause this throw.
    EXPECT_ANY_THROW(systemProxyRecordFromTree(bad));
}

TEST(FileURL, PathsAndURLs) {
    EXPECT_EQ(platform::fileURLString("/Applications/Mivora Beta.app", true),
              "file:///Applications/Mivora%20Beta.app/");
    EXPECT_EQ(platform::fileURLString("/a/b.app/", true), "file:///a/b.app/");
    // Space, '#', '?', '%' and non-ASCII bytes are percent-encoded in uppercase hex.
    EXPECT_EQ(platform::fileURLString("/x/Ünï #?%.png", false), "file:///x/%C3%9Cn%C3%AF%20%23%3F%25.png");
    // filePathOfURL accepts the scheme in any case and an empty or "localhost" host. It drops the
    // query, the fragment and a trailing slash (the root "/" stays). It returns nullopt for other
    // schemes, bare paths, a truncated escape and a raw space.
    struct Case {
        std::string url;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///Applications/Mivora%20Beta.app/", "/Applications/Mivora Beta.app"},
        {"file://localhost/System/Applications/Maps.app/", "/System/Applications/Maps.app"},
        {"FILE:///x", "/x"},
        {"file:///", "/"},
        {"file:///x/%C3%9Cn%C3%AF%20%23%3F%25.png", "/x/Ünï #?%.png"},
        {"file:///a?query#part", "/a"},
        {"https://example.com/a.app", std::nullopt},
        {"/Applications/Maps.app", std::nullopt},
        {"file:///a%2", std::nullopt},
        {"file:///a b", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::filePathOfURL(c.url), c.path) << c.url;
}

// Builds tile-data/file-data/_CFURLString. Passing nullopt leaves file-data empty.
Plist tileWithURL(std::optional<Plist> url) {
    auto fileData = Plist::dictionary();
    if (url) fileData.set("_CFURLString", std::move(*url));
    auto tileData = Plist::dictionary();
    tileData.set("file-data", std::move(fileData));
    auto tile = Plist::dictionary();
    tile.set("tile-data", std::move(tileData));
    return tile;
}

TEST(DockTile, FilePath) {
    // A file URL yields its path without the trailing slash. A plain string is taken as the path
    // itself. A non-string URL or a missing key yields nullopt.
    EXPECT_EQ(dockTileFilePath(tileWithURL(Plist::string("file:///A/Maps.app/")).view()), "/A/Maps.app");
    EXPECT_EQ(dockTileFilePath(tileWithURL(Plist::string("/plain/path")).view()), "/plain/path");
    EXPECT_EQ(dockTileFilePath(tileWithURL(Plist::integer(3)).view()), std::nullopt);
    EXPECT_EQ(dockTileFilePath(tileWithURL(std::nullopt).view()), std::nullopt);
    EXPECT_EQ(dockTileFilePath(Plist::dictionary().view()), std::nullopt);
}

TEST(DockTile, MadeFromABaseTile) {
    auto base = tileWithURL(Plist::string("file:///System/Applications/Maps.app/"));
    auto data = Plist::copyOf(base.view()["tile-data"]);
    data.set("bundle-identifier", Plist::string("com.apple.Maps"));
    data.set("book", Plist::data("bookmark"));
    data.set("file-type", Plist::integer(41));
    base.set("tile-data", std::move(data));
    base.set("GUID", Plist::integer(77));
    base.set("tile-type", Plist::string("something-else"));

    // The base tile carries keys that makeDockTile must keep, drop or replace.
    auto tile = makeDockTile("/nowhere/Maps.app", "My Maps", base.view());
    auto made = tile.view()["tile-data"];
    EXPECT_EQ(made["file-data"]["_CFURLString"].string(), "file:///nowhere/Maps.app");
    EXPECT_EQ(made["file-data"]["_CFURLStringType"].integer(), 15);
    // file-data is rebuilt with only the URL and _CFURLStringType 15. Nothing from the base's
    // file-data is kept.
    EXPECT_EQ(made["file-data"].keys().size(), 2u);
    EXPECT_EQ(made["file-label"].string(), "My Maps");
    // bundle-identifier is removed, while book and file-type from the base tile-data are kept.
    EXPECT_FALSE(made["bundle-identifier"]);
    EXPECT_EQ(made["book"].data(), "bookmark");
    EXPECT_EQ(made["file-type"].integer(), 41);
    // file-mod-date is set to the current time, checked to within 60 seconds.
    EXPECT_NEAR(made["file-mod-date"].real().value_or(0), core::secondsSinceReferenceDate(), 60);
    EXPECT_EQ(tile.view()["GUID"].integer(), 77);
    // Top-level keys such as GUID are kept, but tile-type is always set to "file-tile".
    EXPECT_EQ(tile.view()["tile-type"].string(), "file-tile");

    // A base that is not a dictionary contributes nothing, so only the two keys makeDockTile
    // always writes remain.
    auto fromNothing = makeDockTile("/nowhere/Maps.app", "Maps", Plist::string("not a tile").view());
    EXPECT_EQ(fromNothing.view().keys(), (std::vector<std::string>{"tile-data", "tile-type"}));
}

} // namespace
} // namespace mivora::icons
