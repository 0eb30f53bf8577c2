/*
 * Tests how icons are located and described: reading a pixel area from iconset file names,
 * choosing an .icns file inside an app bundle, picking the largest PNG in an iconset folder, and
 * writing an extracted icon as JSON. The name parser is checked twice. First against a table of
 * hand-picked names, then against an ICU regular-expression reference over 20000 pseudo-random
 * names. The bundle tests build apps in a Sandbox fixture, write Info.plist entries and resource
 * files, and read the chosen path back. The error tests check both the message text and the error
 * kind.
 */
#include "core/json_writer.h"
#include "icons/icon_extraction.h"
#include "platform/filesystem.h"
#include "support/sandbox.h"

#include <charconv>
#include <gtest/gtest.h>
#include <random>
#include <unicode/regex.h>

namespace mivora::testing {
namespace {

TEST(IconSizeFromFileName, ReadsTheFirstWidthByHeightAndTheRetinaMarker) {
    struct Case {
        const char* name;
        int64_t expected;
    };
    const Case cases[] = {
        {"icon_16x16@2x.png", 1024},
        {"icon_32x32.png", 1024},
        {"icon_512x512@2x.png", 1048576},
        {"icon_256x256@2x.png", 262144},
        {"@2x_3x4.png", 48},   // the marker counts anywhere in the name
        {"a1x2_16x16.png", 2}, // only the first match
        {"icon.png", 0},
        {"icon_16x.png", 0},
        {"icon_16X16.png", 0}, // the x is lower-case
        {"icon_0016x0016.png", 256},
        {"icon_99999999999999999999x2.png", 0},  // does not parse
        {"icon_4294967296x4294967296.png", 0},   // the area overflows
        {"icon_\xd9\xa3x\xd9\xa3_16x16.png", 0}, // Arabic-Indic digits match but do not parse
        {"icon_1\xd9\xa3x2_4x4.png", 0},         // nor do runs that mix them with ASCII digits
        {"icon_16x\xef\xbc\x95.png", 0},         // a fullwidth digit after the x
        {"icon_\xe2\x85\xa0x2_4x4.png", 16},     // a Roman numeral is no decimal digit
        {"icon_16x_4x4.png", 16},                // a run not followed by x and a digit is passed over
        {"icon_\xff"
         "16x16.png",
         256}, // a stray byte is no digit
        {"icon_16xx16_3x3.png", 9},
    };
    // The name is streamed into each failure message so that the failing row can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(icons::iconSizeFromFileName(c.name), c.expected) << c.name;
}

// The meaning of the platform's regular expression, which the matcher stands in for.
int64_t sizeByRegularExpression(const std::string& name) {
    // Any ICU error, or no match at all, yields 0, which is the same result the parser gives for a
    // name with no size.
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name); // the matcher keeps a reference
    // find is called once, so only the first width-by-height match counts. ICU's \d matches any
    // Unicode decimal digit, so non-ASCII digit runs can match here and are then rejected by the
    // parse below.
    icu::RegexMatcher matcher(icu::UnicodeString("(\\d+)x(\\d+)"), text, 0, status);
    if (U_FAILURE(status) || !matcher.find(status)) return 0;
    std::string widthText, heightText;
    matcher.group(1, status).toUTF8String(widthText);
    matcher.group(2, status).toUTF8String(heightText);
    int64_t width = 0, height = 0;
    // A run is accepted only when from_chars consumes every byte without error. A non-ASCII digit
    // stops it at the first byte, and a value beyond int64_t reports out of range, so both return
    // 0.
    auto parse = [](const std::string& digits, int64_t& value) {
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return error == std::errc() && end == digits.data() + digits.size();
    };
    if (!parse(widthText, width) || !parse(heightText, height)) return 0;
    // The "@2x" marker is searched for in the raw bytes anywhere in the name, independent of where
    // the size match lies.
    const int64_t scale = name.find("@2x") != std::string::npos ? 2 : 1;
    int64_t area = 0;
    // An overflowing product returns 0. For example, 4294967296 x 4294967296 is 2^64, which is
    // beyond int64_t.
    if (__builtin_mul_overflow(width * scale, height * scale, &area)) return 0;
    return area;
}

// The generator is seeded with the constant 5, so every run draws the same 20000 names and a
// failure can be reproduced. Each name has 0 to 8 pieces.
TEST(IconSizeFromFileName, AgreesWithTheRegularExpressionOnAnyName) {
    // Names made of digits of several scripts, the x in both cases, other
    // characters and stray bytes, in every order.
    const std::string pieces[] = {
        "1",    "0",    "7",       "x", "X", "_", "@2x", "\xd9\xa3", "\xef\xbc\x95", "\xe2\x85\xa0",
        "\xff", "\xc3", "\xc3\xa9"};
    std::mt19937 random(5);
    for (int i = 0; i < 20000; ++i) {
        std::string name;
        for (size_t length = random() % 9; length > 0; --length)
            name += pieces[random() % std::size(pieces)];
        // ASSERT stops at the first disagreement, so only one offending name is reported.
        ASSERT_EQ(icons::iconSizeFromFileName(name), sizeByRegularExpression(name)) << name;
    }
}

// Builds an AppBundle with only its name set. Callers change other fields before handing it to the
// sandbox.
AppBundle namedBundle(const std::string& name) {
    AppBundle app;
    app.name = name;
    return app;
}

// Fixture owning the Sandbox in which each test's app bundles and folders are created.
class IconFiles : public ::testing::Test {
protected:
    Sandbox sandbox;

    // Creates an app named "Tool" whose Info.plist carries the given extra strings. Each listed
    // resource is written with the content "icns", whatever its extension. Returns the bundle
    // path.
    std::string bundle(const std::map<std::string, std::string>& info,
                       const std::vector<std::string>& resources) {
        AppBundle app = namedBundle("Tool");
        app.extraStrings = info;
        std::string path = sandbox.addApp(app);
        for (const auto& name : resources)
            sandbox.writeFile(path + "/Contents/Resources/" + name, "icns");
        return path;
    }
};

// The expectations show the rules. CFBundleIconFile is used with or without its ".icns" suffix.
// When the named file is absent, the first .icns file in case-sensitive name order is taken ("B"
// sorts before "b"). The fallback accepts ".ICNS", but the named entry's suffix check is
// case-sensitive, so "Icon.ICNS" is not found by name and "A.icns" wins the fallback.
TEST_F(IconFiles, FindAppIcnsPrefersTheNamedIconFile) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> info;
        std::vector<std::string> resources;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"name without extension",
         {{"CFBundleIconFile", "AppIcon"}},
         {"AAA.icns", "AppIcon.icns"},
         "AppIcon.icns"},
        {"name with extension",
         {{"CFBundleIconFile", "AppIcon.icns"}},
         {"AAA.icns", "AppIcon.icns"},
         "AppIcon.icns"},
        {"named file missing: first by name",
         {{"CFBundleIconFile", "Gone"}},
         {"b.icns", "a.icns", "c.png"},
         "a.icns"},
        {"capital extension accepted", {}, {"b.icns", "a.ICNS"}, "a.ICNS"},
        {"case-sensitive order", {}, {"b.icns", "B.icns"}, "B.icns"},
        {"suffix test is case-sensitive",
         {{"CFBundleIconFile", "Icon.ICNS"}},
         {"Icon.ICNS", "A.icns"},
         "A.icns"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = bundle(c.info, c.resources);
        EXPECT_EQ(icons::findAppIcns(path), path + "/Contents/Resources/" + c.expected);
        // Removing the bundle after each case means a later case cannot see an earlier case's
        // resources.
        platform::removeItem(path);
    }
}

// A CFBundleIconFile entry that is an integer rather than a string is disregarded, so the fallback
// finds the only .icns file. The plist written here replaces the one bundle() created.
TEST_F(IconFiles, FindAppIcnsIgnoresANonTextIconEntry) {
    std::string path = bundle({}, {"z.icns"});
    auto info = platform::Plist::dictionary();
    info.set("CFBundleIconFile", platform::Plist::integer(3));
    sandbox.writePlist(path + "/Contents/Info.plist", info);
    EXPECT_EQ(icons::findAppIcns(path), path + "/Contents/Resources/z.icns");
}

// An unreadable Info.plist and a missing icon are both expected as kind iconNotFound. ADD_FAILURE
// records a missing throw without aborting the test, while an exception of another type escapes
// the catch.
TEST_F(IconFiles, FindAppIcnsErrors) {
    auto expectError = [](const std::string& path, const std::string& message) {
        try {
            icons::findAppIcns(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const icons::IconExtractionError& error) {
            EXPECT_EQ(error.what(), message);
            EXPECT_EQ(error.kind(), icons::IconExtractionError::Kind::iconNotFound);
        }
    };
    AppBundle withoutInfo = namedBundle("NoInfo");
    withoutInfo.writeInfoPlist = false;
    std::string noInfo = sandbox.addApp(withoutInfo);
    expectError(noInfo, "Cannot read Info.plist");
    // A plist whose root is an array gives the same message as a missing plist.
    std::string notDictionary = sandbox.addApp(namedBundle("Array"));
    sandbox.writePlist(notDictionary + "/Contents/Info.plist", platform::Plist::array());
    expectError(notDictionary, "Cannot read Info.plist");
    std::string noIcns = bundle({{"CFBundleIconFile", "AppIcon"}}, {"AppIcon.png"});
    expectError(noIcns, "No .icns file found in app bundle");
    // Deleting the whole Resources folder must produce the same error as a folder holding only a
    // PNG.
    platform::removeItem(noIcns + "/Contents/Resources");
    expectError(noIcns, "No .icns file found in app bundle");
}

// Area comes from the file name, not the image content. 512x512 and 256x256@2x both give 262144,
// and names without a size all give 0. For ties, the expected file is read from the platform's own
// directory listing rather than assumed alphabetical. Only PNG names count, in either case
// ("two.PNG" counts; a larger .jpg does not). An iconset with no PNG, or a missing folder, gives
// nullopt.
TEST_F(IconFiles, LargestIconsetPNGSortsByAnnouncedAreaKeepingListingOrderForTies) {
    std::string iconset = sandbox.tmp() + "/icon.iconset";
    auto make = [&](const std::vector<std::string>& names) {
        // Clearing the folder first ensures each scenario holds only its own files.
        platform::removeItemQuietly(iconset);
        for (const auto& name : names)
            sandbox.writeFile(iconset + "/" + name, "png");
    };
    // The first of the equal-area files in the folder's own listing order wins.
    auto firstListed = [&](const std::vector<std::string>& among) {
        const auto listing = platform::listDirectory(iconset).value_or(std::vector<std::string>{});
        for (const auto& name : listing) {
            if (std::find(among.begin(), among.end(), name) != among.end()) return iconset + "/" + name;
        }
        return std::string();
    };

    make({"icon_16x16.png", "icon_512x512@2x.png", "icon_512x512.png", "icon_256x256@2x.png"});
    EXPECT_EQ(icons::largestIconsetPNG(iconset), iconset + "/icon_512x512@2x.png");

    make({"icon_512x512.png", "icon_256x256@2x.png", "icon_16x16.png"});
    EXPECT_EQ(icons::largestIconsetPNG(iconset), firstListed({"icon_512x512.png", "icon_256x256@2x.png"}));

    make({"one.png", "two.PNG", "three.png", "notes.txt"});
    EXPECT_EQ(icons::largestIconsetPNG(iconset), firstListed({"one.png", "two.PNG", "three.png"}));

    make({"icon_1024x1024.jpg", "icon_16x16.png"});
    EXPECT_EQ(icons::largestIconsetPNG(iconset), iconset + "/icon_16x16.png");

    make({"readme.txt"});
    EXPECT_EQ(icons::largestIconsetPNG(iconset), std::nullopt);
    EXPECT_EQ(icons::largestIconsetPNG(sandbox.tmp() + "/missing"), std::nullopt);
}

// The expected text shows the writer's format: keys in sorted order, the app nested with its three
// fields, and slashes escaped as "\/". Width and height are written as passed to the constructor
// (1024 and 0).
TEST(ExtractedIconJSON, HasItsFiveKeysTheApplicationNested) {
    apps::InstalledApp notes{
        .name = "Notes", .path = "/Applications/Notes.app", .bundleId = "com.apple.Notes"};
    icons::ExtractedIcon icon(notes, "/Applications/Notes.app/Contents/Resources/AppIcon.icns",
                              "/tmp/notes.png", 1024, 0);
    core::PrettyJSONWriter out;
    icon.write(out);
    EXPECT_EQ(out.text(),
              "{\n"
              "  \"app\" : {\n"
              "    \"bundleId\" : \"com.apple.Notes\",\n"
              "    \"name\" : \"Notes\",\n"
              "    \"path\" : \"\\/Applications\\/Notes.app\"\n"
              "  },\n"
              "  \"height\" : 0,\n"
              "  \"outputPath\" : \"\\/tmp\\/notes.png\",\n"
              "  \"sourceIcns\" : \"\\/Applications\\/Notes.app\\/Contents\\/Resources\\/AppIcon.icns\",\n"
              "  \"width\" : 1024\n"
              "}");
}

} // namespace
} // namespace mivora::testing
