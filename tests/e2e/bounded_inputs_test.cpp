// Damaged and hostile files and answers through the real binary: nothing hangs,
// crashes or takes the machine's memory. A FIFO or a device in place of a file,
// a huge sparse file, property lists nested far beyond any real one or whose
// binary references lie, a catalog answer of nothing but brackets, and a full disk.
#include "core/json_tree.h"
#include "platform/filesystem.h"
#include "support/catalog_fixture.h"
#include "support/catalog_server.h"
#include "support/collection_fixture.h"
#include "support/config_document_fixture.h"
#include "support/hostile_inputs.h"
#include "support/sandbox.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mivora::testing {
namespace {

using core::Json;
using Kind = BinaryPlistObject::Kind;

// Bounds that a sound run stays far below and a hanging one passes.
constexpr double kTimeLimitSeconds = 10 * kSlowdown;

// One way of putting something hostile at a path.
struct HostileFile {
    // Label handed to SCOPED_TRACE, so a failed expectation inside the loop names the placement
    // that caused it.
    const char* name;
    // Called with the sandbox and a target path, and builds whatever belongs at that path; one
    // entry can therefore be placed at several paths in the same sandbox, as
    // PropertyListReadersNeverFail does with three.
    std::function<void(const Sandbox&, const std::string&)> place;
};

// Thin wrapper around Sandbox::writeFile that takes the content first, so the `bytes` helper below
// can bind it and leave the sandbox and path for later.
void writeBytes(const std::string& bytes, const Sandbox& sandbox, const std::string& path) {
    sandbox.writeFile(path, bytes);
}

std::vector<HostileFile> hostilePropertyLists() {
    // Turns fixed content into a placement function; the content is captured by value, so each
    // returned lambda keeps its own copy after hostilePropertyLists returns.
    auto bytes = [](std::string content) {
        return [content](const Sandbox& sandbox, const std::string& path) {
            writeBytes(content, sandbox, path);
        };
    };
    // Each level holds the next one twice: 2^64 objects once unfolded.
    std::vector<BinaryPlistObject> shared;
    // Object i is an array whose two references both name object i + 1, so the 65 objects in the
    // file reach the text leaf through 2^64 paths; a reader that copies each reference it follows
    // would never finish.
    for (uint64_t i = 0; i < 64; ++i)
        shared.push_back({Kind::array, "", {i + 1, i + 1}, std::nullopt});
    // The leaf lands at index 64, the index the last array refers to.
    shared.push_back({Kind::text, "leaf", {}, std::nullopt});
    // Each entry is placed in turn at the bundle's Info.plist, the Dock preferences and the tool's
    // own preferences.
    return {
        {"deep XML", bytes(deeplyNestedPlist(200'000, false))},
        {"deep binary", bytes(deeplyNestedPlist(100'000, true))},
        {"binary array that holds itself", bytes(binaryPlist({{Kind::array, "", {0}, std::nullopt}}))},
        {"binary references shared level by level", bytes(binaryPlist(shared))},
        {"binary array that claims more elements than the file holds",
         bytes(
             binaryPlist({{Kind::array, "", {1}, uint64_t{1} << 40}, {Kind::text, "x", {}, std::nullopt}}))},
        {"binary reference past the last object",
         bytes(binaryPlist({{Kind::array, "", {7}, std::nullopt}, {Kind::text, "x", {}, std::nullopt}}))},
        {"FIFO",
         [](const Sandbox&, const std::string& path) {
             // mkfifo creates no missing parents, so the folder is made first; opening a FIFO that
             // has no writer blocks, which is what a reader must not wait on.
             platform::createDirectories(platform::parentPath(path));
             // An ASSERT inside this void lambda returns only from the lambda, and the test goes
             // on with whatever the sandbox then holds.
             ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
         }},
        {"link to /dev/zero",
         [](const Sandbox&, const std::string& path) {
             platform::createDirectories(platform::parentPath(path));
             // Reading through this link yields zero bytes without end, so only a reader that
             // checks the file type or caps the size stops.
             platform::createSymbolicLink(path, "/dev/zero");
         }},
        {"sparse 2 GB file",
         [](const Sandbox& sandbox, const std::string& path) {
             // A plausible opening is written first, so the file starts like an XML property list.
             sandbox.writeFile(path, "<?xml version=\"1.0\"?><plist><dict>");
             // Extends the file to 2 << 30 = 2,147,483,648 bytes as a hole, so its reported size
             // is huge while the disk holds only the opening.
             ASSERT_EQ(::truncate(path.c_str(), off_t{2} << 30), 0);
         }},
    };
}

// Runs the command with the shared time limit. EXPECT rather than ASSERT lets the caller still
// inspect the result; arguments[0] labels the failure, so arguments must not be empty.
RunResult runBounded(const Sandbox& sandbox, const std::vector<std::string>& arguments) {
    auto result = sandbox.run(arguments, "", kTimeLimitSeconds);
    EXPECT_FALSE(result.timedOut) << arguments[0];
    return result;
}

TEST(BoundedInputs, PropertyListReadersNeverFail) {
    for (const auto& hostile : hostilePropertyLists()) {
        SCOPED_TRACE(hostile.name);
        // A fresh sandbox per placement, so files from one case never leak into the next.
        Sandbox sandbox;
        sandbox.addApp({.name = "Good", .bundleId = "com.example.good"});
        // No Info.plist is written for Bad, so the placement's content is the only one the bundle
        // has.
        std::string bad = sandbox.addApp({.name = "Bad", .writeInfoPlist = false});
        hostile.place(sandbox, bad + "/Contents/Info.plist");
        hostile.place(sandbox, sandbox.homePath("Library/Preferences/com.apple.dock.plist"));
        hostile.place(sandbox, sandbox.homePath("Library/Preferences/com.quartelmisko.Mivora.plist"));

        // The bundle is listed without an identifier; the Dock and the aliases read as empty.
        auto apps = runBounded(sandbox, {"apps", "--json"});
        ASSERT_EQ(apps.status, 0) << apps.err;
        Json listed = Json::parse(apps.out).at("apps");
        // The assertions below expect Bad before Good.
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0].at("name"), "Bad");
        EXPECT_FALSE(listed[0].contains("bundleId"));
        EXPECT_EQ(listed[1].at("bundleId"), "com.example.good");

        // The bundle with no identifier can still be found by name.
        auto found = runBounded(sandbox, {"quit-app", "Bad", "--json"});
        EXPECT_EQ(found.status, 0) << found.err;

        auto dock = runBounded(sandbox, {"apps", "--dock", "--json"});
        ASSERT_EQ(dock.status, 0) << dock.err;
        // Dock preferences that cannot be read count as an empty Dock, not as an error.
        EXPECT_EQ(Json::parse(dock.out).at("apps"), Json::array());

        auto status = runBounded(sandbox, {"status", "--json"});
        ASSERT_EQ(status.status, 0) << status.err;
        // Unreadable preferences read as zero aliases.
        EXPECT_EQ(Json::parse(status.out).at("aliases"), 0);

        auto list = runBounded(sandbox, {"list", "--json"});
        EXPECT_EQ(list.status, 0) << list.err;
    }
}

// Another place of the same kind still works beside the hostile one.
TEST(BoundedInputs, AManifestThatIsNoRegularFileIsSkippedOrNamed) {
    Sandbox sandbox;
    sandbox.environment["MIVORA_API_BASE_URL"] = "http://127.0.0.1:9/api";
    writeCollection(sandbox, "good", manifestDocument("good", "Good"));
    writeCollection(sandbox, "piped", manifestDocument("piped", "Piped"));
    std::string manifest = collectionFolder(sandbox, "piped") + "/manifest.json";
    // The manifest is removed first because mkfifo fails when the path already exists.
    platform::removeItem(manifest);
    ASSERT_EQ(::mkfifo(manifest.c_str(), 0644), 0);

    // Listing passes over the piped collection and shows the readable one.
    auto list = runBounded(sandbox, {"collections", "list", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    Json local = Json::parse(list.out).at("localCollections");
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].at("slug"), "good");

    // Each command names the piped collection directly, so it cannot skip it and must report it
    // instead.
    for (std::vector<std::string> command :
         {std::vector<std::string>{"collections", "status", "piped"},
          {"collections", "show", "piped"},
          {"collections", "apply", "piped", "--dry-run"},
          {"collections", "mark", "piped", "Notes", "--status", "skipped"}}) {
        auto result = runBounded(sandbox, command);
        EXPECT_EQ(result.status, 1) << command[1];
        // The message carries the manifest's full path; command[1] names the failing subcommand.
        EXPECT_EQ(result.err, "Error: Cannot read " + manifest + ": not a regular file\n") << command[1];
    }
}

// The files named on the command line: a style prompt and a configuration document.
TEST(BoundedInputs, FilesNamedByTheUserAreRefusedWithTheFileAndTheCap) {
    Sandbox sandbox;
    std::string fifo = sandbox.dir() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string zero = sandbox.dir() + "/zero";
    platform::createSymbolicLink(zero, "/dev/zero");
    std::string sparse = sandbox.dir() + "/sparse";
    sandbox.writeFile(sparse, "{");
    // 1,100,000,000 bytes as a hole exceeds 1 GB whether that is counted as 10^9 or 2^30 bytes,
    // while using almost no disk.
    ASSERT_EQ(::truncate(sparse.c_str(), off_t{1'100'000'000}), 0);
    std::string prompt = sandbox.dir() + "/prompt.txt";
    // Written out in full: 1,000,001 bytes, one past 1,000,000.
    sandbox.writeFile(prompt, std::string(1'000'001, 'p'));

    struct Case {
        std::vector<std::string> arguments;
        std::string out, err;
    };
    // validate reports the failure on standard output and leaves standard error empty, whereas
    // create and import use standard error; each case pins both streams.
    const std::vector<Case> cases = {
        {{"collections", "create", "a", "--prompt-file", fifo},
         "",
         "Error: Cannot read " + fifo + ": not a regular file\n"},
        {{"collections", "create", "b", "--prompt-file", zero},
         "",
         "Error: Cannot read " + zero + ": not a regular file\n"},
        {{"collections", "create", "c", "--prompt-file", prompt},
         "",
         "Error: Cannot read " + prompt + ": larger than 1 MB, the limit for a style prompt\n"},
        {{"validate", fifo}, "✗ Invalid configuration: Cannot read " + fifo + ": not a regular file\n", ""},
        {{"validate", zero}, "✗ Invalid configuration: Cannot read " + zero + ": not a regular file\n", ""},
        {{"validate", sparse},
         "✗ Invalid configuration: Cannot read " + sparse +
             ": larger than 1 GB, the limit for a configuration "
             "document\n",
         ""},
        {{"import", sparse},
         "",
         "Error: Invalid configuration file: Cannot read " + sparse +
             ": larger than 1 GB, the limit for a configuration document\n"},
    };
    for (const auto& c : cases) {
        auto result = runBounded(sandbox, c.arguments);
        EXPECT_EQ(result.status, 1) << c.arguments[0];
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    // A refused create leaves no collection folder behind.
    EXPECT_FALSE(platform::fileExists(collectionFolder(sandbox, "a")));
}

// The cap in that message reads as the tool's other sizes do, in the user's
// locale; the stand-ins, which carry no locale data, write it plainly in every locale.
TEST(BoundedInputs, TheCapReadsInTheUserLocaleInTheToolAndPlainlyInTheStandIns) {
    Sandbox sandbox;
    std::string prompt = sandbox.dir() + "/prompt.txt";
    sandbox.writeFile(prompt, "p");
    // Sparse this time; its size, one byte past 1,000,000, is all that matters for the check.
    ASSERT_EQ(::truncate(prompt.c_str(), off_t{1'000'001}), 0);
    std::string image = sandbox.dir() + "/huge.png";
    sandbox.writeFile(image, "\x89PNG");
    // One byte past 128,000,000, the size the image message below names.
    ASSERT_EQ(::truncate(image.c_str(), off_t{128'000'001}), 0);
    std::string folder = sandbox.homePath("Target");
    platform::createDirectories(folder);

    struct Case {
        const char* locale;
        const char* one; // 1 in the locale's digits
    };
    // C and de_DE write the 1 as an ASCII digit, while ar_EG and bn_BD expect their own digit,
    // given as a code point.
    for (const Case& c : {Case{"C", "1"}, Case{"de_DE.UTF-8", "1"}, Case{"ar_EG.UTF-8", "\u0661"},
                          Case{"bn_BD.UTF-8", "\u09e7"}}) {
        SCOPED_TRACE(c.locale);
        // LC_ALL takes precedence over the other locale variables, so it alone selects the locale
        // of each run.
        sandbox.environment["LC_ALL"] = c.locale;
        auto tool = runBounded(sandbox, {"collections", "create", "a", "--prompt-file", prompt});
        EXPECT_EQ(tool.status, 1);
        EXPECT_EQ(tool.err, "Error: Cannot read " + prompt + ": larger than " + c.one +
                                " MB, the limit for a style prompt\n");
        // The fileicon program in standinsDirectory is run directly; its message keeps ASCII
        // digits under every locale.
        auto standin = sandbox.runProgram({standinsDirectory() + "/fileicon", "set", folder, image});
        EXPECT_EQ(standin.status, 1);
        EXPECT_EQ(standin.err,
                  "fileicon: Cannot read " + image + ": larger than 128 MB, the limit for an image\n");
    }
}

TEST(BoundedInputs, ACatalogAnswerNestedBeyondReasonIsNoResults) {
    CatalogServer server;
    Sandbox sandbox;
    useCatalog(sandbox, server);
    // Four million opening brackets: a parser that recurses once per bracket would exhaust its
    // stack, and one without a limit would build four million nested arrays.
    server.route("POST", "/api/search", ScriptedResponse{200, std::string(4'000'000, '[')});
    // The icons listing opens a valid object, then nests just as deeply.
    server.route("GET", "/api/icons", ScriptedResponse{200, "{\"icons\":" + std::string(4'000'000, '[')});
    // runMeasured also reports the child's peak memory.
    auto result = runMeasured(sandbox, {"search-icons", "notion"}, kTimeLimitSeconds);
    EXPECT_FALSE(result.result.timedOut);
    EXPECT_EQ(result.result.status, 1);
    EXPECT_EQ(result.result.err, "Error: No icons found for this search.\n");
    // The peak is checked only where it can be measured.
    if (kPeaksAreMeaningful) {
        // peakKilobytes below 100,000, about 100 MB.
        EXPECT_LT(result.peakKilobytes, 100'000);
    }
}

// A large export, many small aliases and some large images: decoded without
// holding a tree of it beside its bytes.
TEST(BoundedInputs, AConfigurationDocumentIsDecodedWithinAboutThreeTimesItsSize) {
    Sandbox sandbox;
    // Written piece by piece: the child's peak counts what the test holds when it starts it.
    std::string path = sandbox.dir() + "/export.json";
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(R"({"appAliases":[)", file);
    // Four hundred thousand small alias entries, comma-separated after the first.
    for (int i = 0; i < 400'000; ++i)
        std::fprintf(file, R"(%s{"appName":"App %d","aliasName":"a"})", i ? "," : "", i);
    std::fputs(R"(],"cachedIcons":[)", file);
    const std::string data(2'000'000, 'A'); // Base64 of 1.5 MB
    // Eight icons of 2,000,000 characters each: 16,000,000 bytes of icon data.
    for (int i = 0; i < 8; ++i) {
        std::fprintf(file, R"(%s{"appPath":"/A.app","appName":"A","iconFileName":"a.png","iconData":"%s"})",
                     i ? "," : "", data.c_str());
    }
    std::fputs(R"(],"version":"1.0","exportDate":1})", file);
    // The file was opened empty in "w" mode and only written to, so the position after the last
    // write is the document's size in bytes.
    long size = std::ftell(file);
    std::fclose(file);

    auto run = runMeasured(sandbox, {"validate", path}, kTimeLimitSeconds);
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    // validate's summary counts all 400,000 aliases.
    EXPECT_NE(run.result.out.find("  Aliases:     400000\n"), std::string::npos) << run.result.out;
    // Beyond three times the document, a few tens of MB for the process itself.
    if (kPeaksAreMeaningful) {
        // peakKilobytes is converted to bytes for the comparison.
        EXPECT_LT(run.peakKilobytes * 1024, 3 * size + 40'000'000) << size;
    }
}

// UTF-8 to UTF-16 or UTF-32 code units, in either byte order, with or without a mark.
std::string encodedAs(const std::string& utf8, size_t width, bool bigEndian, bool mark) {
    // Decodes UTF-8 into code points, assuming valid input: sequence length comes from the lead
    // byte alone, and continuation bytes are not checked.
    std::vector<uint32_t> scalars;
    for (size_t i = 0; i < utf8.size();) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        // Lead below 0x80 is one byte, below 0xE0 two, below 0xF0 three, otherwise four.
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four. Example: é is C3 A9, so 0xC3 & 0x1F = 3, and 3 << 6 | 0x29 = 0xE9.
        uint32_t scalar = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k)
            scalar = scalar << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        scalars.push_back(scalar);
        i += length;
    }
    std::vector<uint32_t> units;
    // The byte order mark is the first unit, encoded in the same width and order as the text.
    if (mark) units.push_back(0xFEFF);
    for (uint32_t scalar : scalars) {
        // Code points past the BMP need a surrogate pair in UTF-16. Example: U+1F5D2 minus 0x10000
        // is 0xF5D2, giving D800 + 0x3D = D83D and DC00 + 0x1D2 = DDD2.
        if (width == 2 && scalar >= 0x10000) {
            units.push_back(0xD800 + ((scalar - 0x10000) >> 10));
            units.push_back(0xDC00 + ((scalar - 0x10000) & 0x3FF));
        } else {
            units.push_back(scalar);
        }
    }
    std::string out;
    for (uint32_t unit : units) {
        for (size_t k = 0; k < width; ++k) {
            // Big-endian writes the highest byte first: for width 2, k = 0 shifts by 8 and k = 1
            // by 0.
            size_t shift = 8 * (bigEndian ? width - 1 - k : k);
            // >> binds tighter than &, so this is (unit >> shift) & 0xFF.
            out += static_cast<char>(unit >> shift & 0xFF);
        }
    }
    return out;
}

TEST(BoundedInputs, AConfigurationDocumentInUTF16OrUTF32ReadsAsInUTF8) {
    Sandbox sandbox;
    ConfigDocument document;
    // An empty alias name draws a warning from validate. The name mixes a two-byte UTF-8 character
    // with one that needs a UTF-16 surrogate pair.
    document.aliases = {{"Caf\u00e9 \U0001F5D2", ""}};
    std::string utf8 = document.text();
    std::string path = sandbox.dir() + "/c.json";
    sandbox.writeFile(path, utf8);
    // The UTF-8 run is the reference the eight other encodings must match exactly.
    auto expected = runBounded(sandbox, {"validate", path});
    ASSERT_EQ(expected.status, 0) << expected.out;
    ASSERT_NE(expected.out.find("Empty alias name for 'Caf\u00e9 \U0001F5D2'"), std::string::npos);

    // Two widths, two byte orders, with and without a mark: eight runs, each overwriting the same
    // file.
    for (size_t width : {2, 4}) {
        for (bool bigEndian : {false, true}) {
            for (bool mark : {false, true}) {
                SCOPED_TRACE(std::to_string(width * 8) + (bigEndian ? " BE" : " LE") +
                             (mark ? " with mark" : ""));
                sandbox.writeFile(path, encodedAs(utf8, width, bigEndian, mark));
                auto result = runBounded(sandbox, {"validate", path});
                EXPECT_EQ(result.status, 0);
                EXPECT_EQ(result.out, expected.out);
            }
        }
    }
    // A lone surrogate is no text.
    sandbox.writeFile(path,
                      encodedAs("{\"a\":1}", 2, false, false).replace(4, 2, std::string("\x00\xD8", 2)));
    // Bytes 4–5, the third unit 'a', became 00 D8, read little-endian as 0xD800: a high surrogate
    // followed by '"' rather than a low one. The error names byte 4, where that unit starts.
    auto broken = runBounded(sandbox, {"validate", path});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out,
              "✗ Invalid configuration: Not valid JSON: the UTF-16 text is malformed at byte 4\n");
}

// A full disk, stood in for by the file-size limit: an error, and no temporary file left.
TEST(BoundedInputs, AWriteBeyondTheFileSizeLimitIsAnError) {
    Sandbox sandbox;
    std::string config = sandbox.homePath("Library/Application Support/com.quartelmisko.Mivora/config");
    ConfigDocument document;
    // 300,000 bytes of icon data make the export large.
    document.icons = {{"/Applications/Notes.app", "Notes", "notes.png", std::string(300'000, 'x')}};
    sandbox.writeFile(config + "/latest_export.json", document.text());
    std::string out = sandbox.dir() + "/out/export.json";

    // Per the comment above, the fourth argument is the file-size limit the export runs under.
    auto run = runMeasured(sandbox, {"export", out}, kTimeLimitSeconds, 100'000);
    EXPECT_EQ(run.result.status, 1) << run.result.err;
    EXPECT_EQ(run.result.err, "Error: Cannot write " + out + ": File too large\n");
    // The out folder exists but is empty: neither the partial export nor any temporary file
    // remains.
    EXPECT_EQ(platform::listDirectory(sandbox.dir() + "/out"), std::vector<std::string>());
}

} // namespace
} // namespace mivora::testing
