// Icon extraction end to end: extractAppIcon (through the icon probe) running
// iconutil and sips (our stand-ins, recorded) inside a sandbox.
#include "core/json_tree.h"
#include "platform/filesystem.h"
#include "support/icon_fixtures.h"
#include "support/icons_driver.h"

#include <gtest/gtest.h>

namespace mivora::testing {
namespace {

// Accepts only the 36-character form with dashes at offsets 8, 13, 18 and 23 and a hex digit
// everywhere else. The islower test rejects the letters a to f, so only upper-case hex passes:
// "0123ABCD-4567-89EF-0123-456789ABCDEF" is accepted, and the same text in lower case is not.
bool isUUID(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-'
                 : !std::isxdigit(static_cast<unsigned char>(text[i])) || std::islower(text[i])) {
            return false;
        }
    }
    return true;
}

class Extraction : public ::testing::Test {
protected:
    Sandbox sandbox;

    void SetUp() override {
        appendStandinsToPath(sandbox);
        installRecordingStandin(sandbox, "iconutil");
        installRecordingStandin(sandbox, "sips");
    }

    // Lists the per-run folders that extraction makes under the sandbox's tmp. Every test expects
    // none to remain, whether the run succeeded or failed.
    std::vector<std::string> leftoverTemporaryFolders() const {
        return namesStartingWith(sandbox.tmp(), "mivora-extract-");
    }

    RunResult extract(const std::string& appPath, const std::string& output, const std::string& size) {
        // The driver takes the app's name as well as its path, and the name is derived from the
        // bundle path: ".../Paint.app" gives "Paint".
        std::string name = platform::deletingPathExtension(platform::lastPathComponent(appPath));
        return runIconsDriver(sandbox, {"extract-icon", name, appPath, output, size});
    }
};

TEST_F(Extraction, WritesTheLargestMemberAtTheRequestedSizeWithTheExactCommandLines) {
    std::string app = addAppWithIcon(sandbox, "Paint", typicalIcns());
    std::string output = sandbox.homePath("out/nested/paint.png"); // the folders do not exist yet
    // "256" is passed as text because it becomes a command-line argument of the driver, just as
    // the sips -z values are.
    auto result = extract(app, output, "256");
    ASSERT_EQ(result.status, 0) << result.err;

    core::Json json = core::Json::parse(result.out);
    EXPECT_EQ(json["app"]["name"], "Paint");
    EXPECT_EQ(json["app"]["path"], app);
    EXPECT_EQ(json["sourceIcns"], app + "/Contents/Resources/AppIcon.icns");
    EXPECT_EQ(json["outputPath"], output);
    EXPECT_EQ(json["width"], 256);
    EXPECT_EQ(json["height"], 256);

    image::Bitmap written = readPNGFile(output);
    EXPECT_EQ(written.width, 256);
    EXPECT_EQ(written.height, 256);
    // The guard keeps pixelOf(128, 128) from reading outside a bitmap that came out at the wrong
    // size; the size mismatch has already been reported above.
    if (written.width == 256) {
        RGBA centre = pixelOf(written, 128, 128);
        EXPECT_EQ(centre.red, kIconRed.red) << "drawn from the 1024-pixel member";
        EXPECT_EQ(centre.blue, kIconRed.blue);
    }
    EXPECT_TRUE(leftoverTemporaryFolders().empty());

    auto iconutil = sandbox.loggedCalls("iconutil.log");
    // Exactly one iconutil run is expected, with five arguments: "-c iconset <icns> -o <folder>".
    ASSERT_EQ(iconutil.size(), 1u);
    ASSERT_EQ(iconutil[0].size(), 5u);
    EXPECT_EQ(std::vector<std::string>(iconutil[0].begin(), iconutil[0].begin() + 3),
              (std::vector<std::string>{"-c", "iconset", app + "/Contents/Resources/AppIcon.icns"}));
    EXPECT_EQ(iconutil[0][3], "-o");
    const std::string iconset = iconutil[0][4];
    const std::string prefix = sandbox.tmp() + "/mivora-extract-";
    // rfind(prefix, 0) == 0 is a starts-with test: the iconset must sit in a folder named
    // "mivora-extract-" plus a UUID, directly under the sandbox's tmp.
    ASSERT_EQ(iconset.rfind(prefix, 0), 0u) << iconset;
    // Requires at least one character after the 36 UUID characters, so the substr calls below
    // cannot run past the end.
    ASSERT_GT(iconset.size(), prefix.size() + 36);
    EXPECT_TRUE(isUUID(iconset.substr(prefix.size(), 36))) << iconset;
    EXPECT_EQ(iconset.substr(prefix.size() + 36), "/icon.iconset");

    auto sips = sandbox.loggedCalls("sips.log");
    // Two sips runs are expected in order: first the conversion at the requested size, then the
    // query of the written file's pixel size.
    ASSERT_EQ(sips.size(), 2u);
    // sips writes a temporary file beside the output, which then becomes the output.
    ASSERT_EQ(sips[0].size(), 9u);
    EXPECT_EQ(std::vector<std::string>(sips[0].begin(), sips[0].begin() + 8),
              (std::vector<std::string>{"-s", "format", "png", "-z", "256", "256",
                                        iconset + "/icon_512x512@2x.png", "--out"}));
    EXPECT_TRUE(isTemporaryFileOf(sips[0][8], output)) << sips[0][8];
    // After the run the temporary output is gone; it was moved onto the output path rather than
    // copied.
    EXPECT_FALSE(platform::fileExists(sips[0][8]));
    EXPECT_EQ(sips[1], (std::vector<std::string>{"-g", "pixelWidth", "-g", "pixelHeight", output}));
}

TEST_F(Extraction, ScalesASmallOldStyleIconUpAndReplacesAnExistingFile) {
    // The only member is an old-style 16-pixel "is32" one with no PNG inside, so the 64-pixel
    // result must be scaled up from it.
    std::string icns = icnsFile({{"is32", runLengthChannels(16, {10, 200, 10})}});
    std::string app = addAppWithIcon(sandbox, "Old", icns);
    std::string output = sandbox.homePath("old.png");
    // The output already exists with non-PNG content; the run must replace it, and readPNGFile
    // below fails if the old bytes stayed.
    sandbox.writeFile(output, "previous contents");
    auto result = extract(app, output, "64");
    ASSERT_EQ(result.status, 0) << result.err;
    image::Bitmap written = readPNGFile(output);
    EXPECT_EQ(written.width, 64);
    EXPECT_EQ(written.height, 64);
}

TEST_F(Extraction, QuotesPathsWithBlanksAndSingleQuotes) {
    // An apostrophe and blanks in the folder, and an apostrophe, a blank and "$HOME" in the output
    // name, must reach the tools literally, with no splitting and no shell expansion.
    std::string folder = sandbox.rootPath("/Applications/Bob's Apps");
    std::string app = addAppWithIcon(sandbox, "Bob's Tool", typicalIcns(), folder);
    std::string output = sandbox.homePath("it's here/icon $HOME.png");
    auto result = extract(app, output, "32");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readPNGFile(output).width, 32);
    // The recorded argument must equal the path exactly, which shows the quoting did not alter it.
    EXPECT_EQ(sandbox.loggedCalls("iconutil.log")[0][2], app + "/Contents/Resources/AppIcon.icns");
}

TEST_F(Extraction, SizesThatSipsDoesNotReportAreZero) {
    // A sips that converts but answers the size query without a pixelWidth line.
    sandbox.writeScript(sandbox.bin() + "/sips",
                        "if [ \"$1\" = -g ]; then echo \"$5\"; echo '  pixelHeight: 77'; exit 0; fi\n"
                        "exec \"" +
                            standinsDirectory() + "/sips\" \"$@\"\n");
    std::string app = addAppWithIcon(sandbox, "Paint", typicalIcns());
    auto result = extract(app, sandbox.homePath("p.png"), "16");
    ASSERT_EQ(result.status, 0) << result.err;
    core::Json json = core::Json::parse(result.out);
    // With no pixelWidth line, width is reported as 0 rather than failing the run, while height
    // still takes the reported 77.
    EXPECT_EQ(json["width"], 0);
    EXPECT_EQ(json["height"], 77);
}

TEST_F(Extraction, ConvertsTheIcnsItselfWhenTheIconsetHoldsNoPNG) {
    // This iconutil only creates the folder given after -o ($5), so the iconset holds no PNG and
    // extraction must fall back to converting the .icns file itself.
    sandbox.writeScript(sandbox.bin() + "/iconutil", "mkdir -p \"$5\"\n");
    std::string app = addAppWithIcon(sandbox, "Paint", typicalIcns());
    std::string output = sandbox.homePath("p.png");
    auto result = extract(app, output, "48");
    ASSERT_EQ(result.status, 0) << result.err;
    auto sips = sandbox.loggedCalls("sips.log");
    ASSERT_FALSE(sips.empty());
    // Index 6 is the input position in "-s format png -z 48 48 <input> --out <tmp>".
    EXPECT_EQ(sips[0][6], app + "/Contents/Resources/AppIcon.icns");
    EXPECT_EQ(readPNGFile(output).width, 48);
}

TEST_F(Extraction, FailuresReportTheirCauseAndRemoveTheTemporaryFolder) {
    std::string good = addAppWithIcon(sandbox, "Good", typicalIcns());
    std::string lying =
        addAppWithIcon(sandbox, "Lying", "icns" + bigEndian32(64) + "ic10" + bigEndian32(4096));
    struct Case {
        const char* name;
        std::string app;
        std::string size;
        std::string errorStart;
    };
    // Each expected message is a prefix. The driver wraps the failing tool's exit code and message
    // in "Error: Exit code 1: ", and for size 0 and -4 it is sips that rejects "-z 0 0" and "-z -4
    // -4".
    const Case cases[] = {
        {"size 0", good, "0", "Error: Exit code 1: Error: -z 0 0: a size must be above 0"},
        {"negative size", good, "-4", "Error: Exit code 1: Error: -z -4 -4: a size must be above 0"},
        {"ICNS whose member length lies", lying, "64", "Error: Exit code 1: iconutil: " + lying},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same output path is reused for every case; no case may leave a temporary folder
        // behind, which is checked after each one.
        auto result = extract(c.app, sandbox.homePath("x/out.png"), c.size);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err.rfind(c.errorStart, 0), 0u) << result.err;
        EXPECT_TRUE(leftoverTemporaryFolders().empty());
    }
}

TEST_F(Extraction, MissingInfoPlistOrIconCreatesNothing) {
    AppBundle bare;
    bare.name = "Bare";
    bare.writeInfoPlist = false;
    // "Bare" has no Info.plist, and "Plain" has an Info.plist but no icon.
    std::string noInfo = sandbox.addApp(bare);
    AppBundle plain;
    plain.name = "Plain";
    std::string noIcon = sandbox.addApp(plain);
    for (const auto& [app, message] : {std::pair{noInfo, "Error: Cannot read Info.plist\n"},
                                       std::pair{noIcon, "Error: No .icns file found in app bundle\n"}}) {
        auto result = extract(app, sandbox.homePath("new/out.png"), "64");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, message);
    }
    // Neither failure may create the output's parent folder "new" or any temporary folder, and
    // iconutil must never run, so both checks happen before anything is written.
    EXPECT_FALSE(platform::fileExists(sandbox.homePath("new")));
    EXPECT_TRUE(leftoverTemporaryFolders().empty());
    EXPECT_TRUE(sandbox.loggedCalls("iconutil.log").empty());
}

} // namespace
} // namespace mivora::testing
