// The stores keep their exact bytes at every size: the desktop application reads
// them. Each case rewrites a store of 0, 1, a few or thousands of other entries
// through a command that changes one entry, and compares what the other entries
// became, and the replies that list them, with the bytes recorded from the tool
// before its stores were written as they go (tests/golden/stores/). Small cases
// are kept whole; a large one by its length and FNV-1a hash.
//
// MIVORA_RECORD_GOLDEN=1 records the files afresh, from the binary that
// MIVORA_BINARY_UNDER_TEST names (default: the one built here).
#include "core/json.h"
#include "platform/filesystem.h"
#include "support/collection_fixture.h"
#include "support/dock_fixture.h"
#include "support/icon_cache_fixture.h"
#include "support/icon_commands_fixture.h"
#include "support/sandbox.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace mivora::testing {
namespace {

// Golden files live in the source tree, under the MIVORA_SOURCE_DIR the build defines, so
// recording writes straight into tests/golden/stores/ rather than into the sandbox.
std::string goldenPath(const std::string& name) {
    return std::string(MIVORA_SOURCE_DIR) + "/tests/golden/stores/" + name;
}

// Only the exact value "1" records; unset, empty, "0" or "true" all compare against the stored
// files.
bool recording() {
    const char* value = std::getenv("MIVORA_RECORD_GOLDEN");
    return value && std::string(value) == "1";
}

// 64-bit FNV-1a over the raw bytes (xor each byte in, then multiply), printed as the decimal
// length, a space, sixteen lower-case hex digits and a newline. For empty input the hash never
// changes, so the line is "0 cbf29ce484222325".
std::string fingerprint(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char text[64];
    // %zu matches size_t, and the cast makes the hash match %llx whatever type uint64_t is on the
    // platform.
    std::snprintf(text, sizeof text, "%zu %016llx\n", bytes.size(), static_cast<unsigned long long>(hash));
    return text;
}

// Compares `actual` with the recorded bytes (whole, or their fingerprint when large).
void expectGolden(const Sandbox& sandbox, const std::string& name, const std::string& actual, bool large) {
    // A large case is stored under name + ".fnv" holding only the fingerprint line, so a store of
    // thousands of entries costs one short file. A small case keeps its full bytes, so a mismatch
    // shows the actual difference.
    std::string file = goldenPath(name + (large ? ".fnv" : ""));
    std::string kept = large ? fingerprint(actual) : actual;
    // While recording, the file is written and nothing is compared, so a recording run passes
    // whatever the tool produced.
    if (recording()) {
        sandbox.writeFile(file, kept);
        return;
    }
    auto expected = sandbox.readFile(file);
    // ASSERT returns from this helper only; the calling test goes on with its next check.
    ASSERT_TRUE(expected.has_value()) << "no recorded bytes at " << file;
    EXPECT_EQ(kept, *expected) << name;
}

// The sandbox's own folder, which differs from run to run, as a fixed word
// (raw and in the "\/" form of the JSON it appears in).
std::string withoutSandboxFolder(const Sandbox& sandbox, std::string text) {
    // The second form is what the compact JSON writer makes of the folder: a quoted string with
    // its slashes escaped. The quotes are stripped so only the inner text is searched for.
    for (std::string folder : {sandbox.dir(), core::writeJSON(sandbox.dir(), core::JSONStyle::compact)}) {
        if (folder.front() == '"') folder = folder.substr(1, folder.size() - 2);
        // Every occurrence is replaced, in the raw form first and then in the escaped one.
        for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
            text.replace(at, folder.size(), "@SANDBOX@");
    }
    return text;
}

// A text as a quoted, compact JSON string, so keys and values built from paths and names come out
// escaped the way the writer escapes them.
std::string jsonText(const std::string& text) {
    return core::writeJSON(text, core::JSONStyle::compact);
}

// `members` must be empty or end with a comma, because the test appends the target's own entry
// after it and wraps the result as "{" + members + target + "}".
struct StoreCase {
    const char* name;
    std::string members; // the other entries: members of the top-level object, each followed by ","
    bool large = false;
    std::map<std::string, std::string> aliases = {}; // the desktop application's, listed beside the cache
};

// Canonically equivalent keys in both orders (the first spelling stays the key,
// the later value wins), a key repeated byte for byte (its first place, its last
// value: the earlier value does not even decode), non-ASCII keys, escapes,
// optional fields absent, null and present, unknown keys, and every number form
// a timestamp takes.
const char* const kFewCacheEntries =
    R"("\/Applications\/Caf\u00e9.app":{"appPath":"/Applications/Caf\u00e9.app","iconFileName":"C1.png","appName":"Caf\u00e9","timestamp":726000000},)"
    R"("/Applications/Cafe)"
    "\xCC\x81"
    R"(.app":{"appPath":"/Applications/Cafe\u0301.app","iconFileName":"C2.png","appName":"second spelling","timestamp":1},)"
    R"("/Applications/A\u030angstrom.app":{"appPath":"x","iconFileName":"A1.png","appName":"\u00c5 decomposed","timestamp":2.5},)"
    R"("/Applications/\u00c5ngstrom.app":{"appPath":"y","iconFileName":"A2.png","appName":"\u00c5 composed","timestamp":3.25},)"
    R"("/Applications/Dup.app":{"appPath":"/Applications/Dup.app"},)"
    R"("/Applications/Zed.app":{"extra":{"nested":[1,2,{"a":"b"}]},"timestamp":-0.0,"appVersion":null,"appName":"Zed","darkIconFileName":null,"iconFileName":"Z.png","appPath":"/Applications/Zed.app"},)"
    R"("/Applications/Dup.app":{"appPath":"/Applications/Dup.app","iconFileName":"D.png","darkIconFileName":"D-dark.png","appName":"Dup","timestamp":18446744073709551615,"appVersion":"1.0"},)"
    R"("/Applications/arc.app":{"appPath":"/Applications/arc.app","iconFileName":"a\"q\\\/<\u0001>.png","appName":"arc\ttab","timestamp":1.5e-7,"appVersion":"2"},)"
    R"("/Applications/Big.app":{"appPath":"/Applications/Big.app","iconFileName":"B.png","appName":"Big","timestamp":1e300},)"
    R"("/Applications/Frac.app":{"appPath":"/Applications/Frac.app","iconFileName":"F.png","appName":"Frac","timestamp":726000000.123456},)"
    R"("/Applications/Int.app":{"appPath":"/Applications/Int.app","iconFileName":"I.png","appName":"Int","timestamp":-5},)"
    R"("/Applications/\u65e5\u672c.app":{"appPath":"/Applications/\u65e5\u672c.app","iconFileName":"J.png","darkIconFileName":"J.png","appName":"\u65e5\u672c","timestamp":1e15},)";

// Entries of every shape, in an order unrelated to the one they are written in.
std::string manyCacheEntries(int count) {
    // n = (i * 7919) % count visits each value from 0 to count - 1 once when count shares no
    // factor with 7919, as 3000 does not, but in a scattered order: for 3000, i = 1 gives 1919 and
    // i = 2 gives 838. The shape follows n: divisible by 3 adds a non-ASCII suffix, even adds a
    // dark icon, divisible by 5 keeps an integer timestamp (otherwise ".375" is added), and n % 4
    // == 1 adds a version.
    std::string members;
    for (int i = 0; i < count; ++i) {
        int n = (i * 7919) % count;
        std::string name = "App " + std::to_string(n) + (n % 3 == 0 ? " \xC3\xA9t\xC3\xA9" : "");
        std::string path = "/Applications/" + name + ".app";
        members += jsonText(path) + ":{\"appPath\":" + jsonText(path) + ",\"iconFileName\":\"" +
                   std::to_string(n) + ".png\"";
        if (n % 2 == 0) members += ",\"darkIconFileName\":\"" + std::to_string(n) + "-dark.png\"";
        members += ",\"appName\":" + jsonText(name) + ",\"timestamp\":" +
                   (n % 5 == 0 ? std::to_string(726000000 + n) : std::to_string(726000000 + n) + ".375");
        if (n % 4 == 1) members += ",\"appVersion\":\"" + std::to_string(n) + ".0\"";
        members += "},";
    }
    return members;
}

// Keys count up while values count down, e.g. "App 0" maps to "Alias / 3000"; the std::map orders
// them by key bytes, so "App 10" comes before "App 2".
std::map<std::string, std::string> manyAliases(int count) {
    std::map<std::string, std::string> aliases;
    for (int i = 0; i < count; ++i)
        aliases["App " + std::to_string(i)] = "Alias / " + std::to_string(count - i);
    return aliases;
}

// Four sizes: empty, one full entry, the hand-made edge cases with aliases keyed by both spellings
// of an equivalent name, and 3000 generated entries compared by fingerprint.
std::vector<StoreCase> cacheCases() {
    return {
        {"cache-0", ""},
        {"cache-1",
         R"("/Applications/Notes.app":{"appPath":"/Applications/Notes.app","iconFileName":"N.png","darkIconFileName":"N-dark.png","appName":"Notes","timestamp":726000000.5,"appVersion":"4.11"},)"},
        {"cache-few",
         kFewCacheEntries,
         false,
         {{"Notes", "My \"Notes\" / \t"}, {"Caf\xC3\xA9", "x"}, {"Cafe\xCC\x81", "y"}, {"arc", "Arc"}}},
        {"cache-3000", manyCacheEntries(3000), true, manyAliases(3000)}};
}

// The cache is written with the target entry last, and remove-icon drops the target. Three outputs
// are then compared: the rewritten cache file, `list --json` and `status --json`. status is always
// compared whole, with the sandbox folder masked, since its paths change from run to run.
TEST(StoreBytes, TheIconCacheAndItsRepliesKeepTheirBytes) {
    for (const auto& store : cacheCases()) {
        SCOPED_TRACE(store.name);
        Sandbox sandbox;
        prepareIconCommands(sandbox, /*dark=*/false);
        std::string target = sandbox.addApp({.name = "Target"});
        std::string targetEntry = jsonText(target) + ":{\"appPath\":" + jsonText(target) +
                                  ",\"iconFileName\":\"T.png\",\"appName\":\"Target\",\"timestamp\":1}";
        sandbox.writeFile(iconCacheFile(sandbox), "{" + store.members + targetEntry + "}");
        // Aliases are written only when the case has some, so the smaller cases run with no alias
        // store at all.
        if (!store.aliases.empty()) writeAliases(sandbox, store.aliases);

        auto removed = sandbox.run({"remove-icon", target, "--no-refresh"});
        ASSERT_EQ(removed.status, 0) << removed.err;
        expectGolden(sandbox, std::string(store.name) + ".json", *sandbox.readFile(iconCacheFile(sandbox)),
                     store.large);

        auto list = sandbox.run({"list", "--json"});
        ASSERT_EQ(list.status, 0) << list.err;
        expectGolden(sandbox, std::string(store.name) + "-list.txt", list.out, store.large);
        auto status = sandbox.run({"status", "--json"});
        ASSERT_EQ(status.status, 0) << status.err;
        expectGolden(sandbox, std::string(store.name) + "-status.txt",
                     withoutSandboxFolder(sandbox, status.out), false);
    }
}

// Same scattered order as manyCacheEntries; createdAt gets ".5" for odd n, and every third n
// carries a fixed originalDockEntry string.
std::string manyProxyRecords(int count) {
    std::string members;
    for (int i = 0; i < count; ++i) {
        int n = (i * 7919) % count;
        std::string path = "/System/Applications/Tool " + std::to_string(n) + ".app";
        members += jsonText(path) + ":{\"originalPath\":" + jsonText(path) +
                   ",\"proxyPath\":\"/Users/u/Applications/Mivora System Apps/Tool " + std::to_string(n) +
                   ".app\",\"appName\":\"Tool " + std::to_string(n) +
                   "\",\"createdAt\":" + std::to_string(726000000 + n) + (n % 2 ? ".5" : "");
        if (n % 3 == 0) members += ",\"originalDockEntry\":\"YnBsaXN0MDA=\"";
        members += "},";
    }
    return members;
}

TEST(StoreBytes, TheProxyRecordsKeepTheirBytes) {
    // The few case mirrors the cache's: a composed and a decomposed key, and a repeated key whose
    // first value has a number where a path goes. It adds a null and an empty originalDockEntry,
    // an unknown member, and createdAt values from a negative fraction to 1e300 and an integer
    // past the signed 64-bit range.
    const std::vector<StoreCase> cases = {
        {"proxies-0", ""},
        {"proxies-1",
         R"("/System/Applications/Mail.app":{"originalPath":"/System/Applications/Mail.app","proxyPath":"/Users/u/Applications/Mivora System Apps/Mail.app","appName":"Mail","createdAt":726000000.25,"originalDockEntry":"YnBsaXN0MDDUAQIDBA=="},)"},
        {"proxies-few",
         R"("/System/Applications/Caf\u00e9.app":{"originalPath":"/System/Applications/Caf\u00e9.app","proxyPath":"\/p\/Caf\u00e9.app","appName":"Caf\u00e9","createdAt":1},)"
         R"("/System/Applications/Cafe\u0301.app":{"originalPath":"/System/Applications/Cafe\u0301.app","proxyPath":"/p/Cafe\u0301.app","appName":"decomposed","createdAt":2,"originalDockEntry":null},)"
         R"("/System/Applications/Dup.app":{"originalPath":1},)"
         R"("/System/Applications/Books.app":{"createdAt":1e300,"appName":"Books \"\u00e9\"\n","proxyPath":"/p/Books.app","originalPath":"/System/Applications/Books.app","extra":[{}]},)"
         R"("/System/Applications/Dup.app":{"originalPath":"/System/Applications/Dup.app","proxyPath":"/p/Dup.app","appName":"Dup","createdAt":18446744073709551615,"originalDockEntry":""},)"
         R"("/System/Applications/Clock.app":{"originalPath":"/System/Applications/Clock.app","proxyPath":"/p/Clock.app","appName":"Clock","createdAt":-0.125},)"},
        {"proxies-3000", manyProxyRecords(3000), true},
    };
    for (const auto& store : cases) {
        SCOPED_TRACE(store.name);
        Sandbox sandbox;
        prepareIconCommands(sandbox, /*dark=*/false);
        // The pinned application's own record goes last in the proxy JSON stored in the desktop
        // application's preferences; removing its icon drops that record so the others are
        // rewritten.
        auto safari = addPinnedSystemApp(sandbox, "Safari", "com.apple.Safari");
        std::string own = jsonText(safari.path) + ":{\"originalPath\":" + jsonText(safari.path) +
                          ",\"proxyPath\":" + jsonText(safari.proxy) +
                          ",\"appName\":\"Safari\",\"createdAt\":700000000}";
        writeAppDefaults(sandbox, {{"com.mivora.systemAppProxies", "{" + store.members + own + "}"}});

        auto removed = sandbox.run({"remove-icon", safari.path, "--no-refresh"});
        ASSERT_EQ(removed.status, 0) << removed.err;
        // The proxy store is one value inside the preferences property list, so it is read back as
        // that key's data and compared as bytes, apart from the plist's own encoding.
        auto preferences = platform::readPropertyListDictionary(
            sandbox.homePath("Library/Preferences/com.quartelmisko.Mivora.plist"), kTestReadLimit);
        ASSERT_TRUE(preferences.has_value());
        auto data = preferences->view()["com.mivora.systemAppProxies"].data();
        ASSERT_TRUE(data.has_value());
        expectGolden(sandbox, std::string(store.name) + ".json", *data, store.large);
    }
}

// Same permutation again: status alternates done and pending by parity, attempts equals n, dark is
// true when n % 4 == 0 and a reason is added when n % 5 == 0.
std::string manyManifestEntries(int count) {
    std::string members;
    for (int i = 0; i < count; ++i) {
        int n = (i * 7919) % count;
        std::string key = "app-" + std::to_string(n) + (n % 3 == 0 ? "-\xC3\xA9t\xC3\xA9" : "");
        members += jsonText(key) + ":{\"appName\":\"App " + std::to_string(n) + "\",\"status\":\"" +
                   (n % 2 ? "done" : "pending") + "\",\"attempts\":" + std::to_string(n) +
                   ",\"dark\":" + (n % 4 == 0 ? "true" : "false") +
                   (n % 5 == 0 ? ",\"reason\":\"too dark\"" : "") +
                   ",\"updatedAt\":\"2026-03-01T09:15:00Z\"},";
    }
    return members;
}

// The date the marked entry gets is the time of the run.
std::string withoutMarkDate(std::string manifest) {
    // The search text uses the " : " spacing of the pretty manifest the tool writes. `"updatedAt"
    // : "` is 15 characters, so date + 15 is the value's first character, and the 20 replaced ones
    // cover a date-time to the second with a trailing Z. If the key or a later updatedAt is
    // absent, npos carries through and the text comes back unchanged.
    auto entry = manifest.find("\"zzzz\" : {");
    auto date = entry == std::string::npos ? entry : manifest.find("\"updatedAt\" : \"", entry);
    if (date != std::string::npos) manifest.replace(date + 15, 20, "@NOW@");
    return manifest;
}

// head and each tail are fixed manifest text around the icons object. The icons object ends with
// the entry to mark, zzzz, so the command changes one entry and the rest must come back byte for
// byte. The tails vary the publish object and the optional fields after it.
TEST(StoreBytes, TheCollectionManifestKeepsItsBytes) {
    const std::string head =
        R"({"schema":1,"slug":"edge","name":"Edge \/ \"Sharp\"","description":"","accent":"#8b8b8b",)"
        R"("createdAt":"2026-03-01T09:15:00Z",)";
    const std::vector<std::pair<StoreCase, std::string>> cases = {
        {{"manifest-0", ""}, R"("publish":{})"},
        {{"manifest-1",
          R"("notion":{"appName":"Notion","status":"done","attempts":2,"dark":true,"updatedAt":"2026-03-01T10:00:00+01:00"},)"},
         R"("publish":{"remoteSlug":"edge-2","publishedAt":"2026-03-02T00:00:00Z","finalizedAt":"2026-03-03T00:00:00Z"},"stylePrompt":"flat","provider":"me")"},
        {{"manifest-few",
          R"("xcode":{"updatedAt":"2026-03-01T09:15:00Z","dark":false,"attempts":9223372036854775807,"status":"skipped","appName":"Xcode","reason":"later \/ never"},)"
          R"("caf\u00e9":{"appName":"NFC","status":"done","attempts":0,"dark":false,"updatedAt":"2026-03-01T09:15:00Z"},)"
          R"("cafe\u0301":{"appName":"NFD","status":"rejected","attempts":1,"dark":true,"reason":null,"updatedAt":"2026-03-01T09:15:00Z"},)"
          R"("\u65e5\u672c":{"appName":"\u65e5\u672c","status":"pending","attempts":3,"dark":false,"updatedAt":"2026-03-01T09:15:00Z","extra":1},)"
          R"("Arc":{"appName":"Arc","status":"done","attempts":1,"dark":false,"updatedAt":"2026-03-01T09:15:00Z"},)"},
         R"("publish":{"remoteSlug":"edge"},"provider":"gen")"},
        {{"manifest-3000", manyManifestEntries(3000), true},
         R"("publish":{"publishedAt":"2026-03-02T00:00:00Z"})"},
    };
    for (const auto& [store, tail] : cases) {
        SCOPED_TRACE(store.name);
        Sandbox sandbox;
        std::string folder = collectionFolder(sandbox, "edge");
        for (const char* sub : {"icons", "raw", "sources"})
            platform::createDirectories(folder + "/" + sub);
        sandbox.writeFile(folder + "/manifest.json", head + "\"icons\":{" + store.members +
                                                         R"("zzzz":{"appName":"Zed","status":"done",)"
                                                         R"("attempts":1,"dark":false,)"
                                                         R"("updatedAt":"2026-03-01T09:15:00Z"}},)" +
                                                         tail + "}");

        // Marking zzzz as skipped with a reason rewrites the whole manifest; only that entry's
        // date is masked before the compare.
        auto mark =
            sandbox.run({"collections", "mark", "edge", "zzzz", "--status", "skipped", "--reason", "ok"});
        ASSERT_EQ(mark.status, 0) << mark.err;
        expectGolden(sandbox, std::string(store.name) + ".json",
                     withoutMarkDate(*sandbox.readFile(folder + "/manifest.json")), store.large);
    }
}

} // namespace
} // namespace mivora::testing
