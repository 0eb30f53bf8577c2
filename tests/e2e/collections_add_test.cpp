// `mivora collections add`: staging through the normalisation and the quality
// gate, the raw copies, the dark variant, the manifest entry, and every refusal
// with what it leaves on disk.
#include "core/json_tree.h"
#include "platform/filesystem.h"
#include "support/collection_fixture.h"
#include "support/icon_fixtures.h"
#include "support/icons_driver.h"

#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <random>

namespace mivora::testing {
namespace {

// Four differently coloured quadrants: no flat background, so only a reference
// footprint (the application's own icon) gives it transparent corners.
image::Bitmap quadrants(int side) {
    // The right and bottom quadrants take side - side / 2 pixels, so an odd side leaves no
    // uncovered strip: with side 601 the left half is 300 wide and the right half 301, and every
    // pixel ends up opaque.
    image::Bitmap bitmap = solidBitmap(side, side, {200, 30, 30, 255});
    fillRect(bitmap, side / 2, 0, side - side / 2, side / 2, {30, 200, 30, 255});
    fillRect(bitmap, 0, side / 2, side / 2, side - side / 2, {30, 30, 200, 255});
    fillRect(bitmap, side / 2, side / 2, side - side / 2, side - side / 2, {200, 200, 30, 255});
    return bitmap;
}

// A generated icon as it usually comes: artwork on a flat, slightly noisy
// background, with specks and soft edges (alpha between 0 and 255) inside.
// Each speck's numbers are drawn one statement at a time, colour first: the
// order in which a call's arguments are worked out is the compiler's choice.
image::Bitmap speckledIcon(int width, int height, unsigned seed) {
    // A fixed seed gives the same bitmap on every run, which the pinned digests in
    // StagedAndRawPixelsStayExactlyAsTheyWere rely on.
    std::mt19937 random(seed);
    image::Bitmap bitmap = solidBitmap(width, height, {250, 248, 245, 255});
    // One speck per 50 pixels, e.g. 20971 for 1024×1024; each lands on the flat background before
    // the artwork is drawn over it.
    for (int i = 0; i < width * height / 50; ++i) {
        // 240 + random() % 16 keeps the red channel within 240–255 while green and blue stay
        // fixed, so the background is noisy but still close to one colour.
        const RGBA colour{static_cast<uint8_t>(240 + random() % 16), 250, 245, 255};
        const int y = static_cast<int>(random() % height);
        const int x = static_cast<int>(random() % width);
        setPixel(bitmap, x, y, colour);
    }
    // The opaque artwork block starts at (width/6, height/7) and spans 2/3 by 5/7 of the image;
    // for 1024×1024 that is x 170, y 146, 682 wide and 731 high.
    fillRect(bitmap, width / 6, height / 7, width * 2 / 3, height * 5 / 7, {30, 90, 200, 255});
    // 2000 pixels of fully random colour and alpha are scattered over the middle three fifths,
    // giving the partly transparent pixels inside the artwork.
    for (int i = 0; i < 2000; ++i) {
        const RGBA colour{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                          static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
        // The offset height / 5 plus a remainder below height * 3 / 5 keeps y within the middle
        // band; for height 500 that is rows 100 to 399.
        const int y = height / 5 + static_cast<int>(random() % (height * 3 / 5));
        const int x = width / 5 + static_cast<int>(random() % (width * 3 / 5));
        setPixel(bitmap, x, y, colour);
    }
    return bitmap;
}

// FNV-1a over the straight (un-premultiplied) RGBA bytes that a PNG file holds,
// read by libpng itself, with its size in front.
uint64_t straightPixelDigest(const std::string& path) {
    // libpng's simplified API needs a zeroed png_image with its version set before any read
    // begins.
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    // On a read failure the test records a non-fatal failure and returns 0, so the caller's digest
    // comparison fails instead of the test crashing.
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        ADD_FAILURE() << path << ": " << png.message;
        return 0;
    }
    // Asking for PNG_FORMAT_RGBA makes libpng convert whatever colour type the file stores into
    // 8-bit straight RGBA, so two files with the same pixels hash alike even when they are encoded
    // differently.
    png.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE uses the format set just above, giving width × height × 4 bytes.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    // A row stride of 0 asks for tightly packed rows.
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        ADD_FAILURE() << path << ": " << png.message;
        return 0;
    }
    // These are the standard 64-bit FNV offset basis and FNV prime.
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](uint8_t byte) { hash = (hash ^ byte) * 1099511628211ull; };
    // Width and height are mixed first, least significant byte first, so a 2×8 and a 4×4 image
    // with the same pixel bytes still get different digests.
    for (uint32_t side : {png.width, png.height}) {
        for (int shift = 0; shift < 32; shift += 8)
            mix(static_cast<uint8_t>(side >> shift));
    }
    for (uint8_t byte : pixels)
        mix(byte);
    return hash;
}

// Expected quality-gate text, reused in three places: inside the refusal, as the "⚠" line of a
// forced stage, and as the JSON "warning".
const std::string kOpaqueCorners =
    "Icon corners are fully opaque — it would show as a square tile in the Dock "
    "(missing squircle alpha clip).";

// Each test gets a fresh sandbox and a collection named "naruto" with two entries, so "1 done, 1
// pending" is what a successful add reports.
class CollectionsAdd : public ::testing::Test {
protected:
    Sandbox sandbox;
    // Initialised after sandbox only because sandbox is declared first; swapping the two members
    // would read an unconstructed sandbox.
    std::string folder = collectionFolder(sandbox, "naruto");

    // The installed app with a typical icns gives add a reference footprint; the seeded rejected
    // entry, with one attempt and a reason, shows what a later add keeps and what it drops.
    void SetUp() override {
        addAppWithIcon(sandbox, "Notion", typicalIcns());
        writeCollection(sandbox, "naruto",
                        manifestDocument("naruto", "Naruto",
                                         {{.key = "safari", .appName = "Safari"},
                                          {.key = "notion",
                                           .appName = "Notion",
                                           .status = "rejected",
                                           .attempts = 1,
                                           .reason = "logo mutated"}}));
    }

    // Writes a PNG under the sandbox home's art folder and returns its absolute path; reusing a
    // name overwrites the earlier file.
    std::string image(const std::string& name, const image::Bitmap& bitmap) {
        std::string path = sandbox.homePath("art/" + name);
        sandbox.writeFile(path, pngBytes(bitmap));
        return path;
    }

    // The raw bytes are compared, so any rewrite of the manifest is caught, even one that only
    // changes formatting.
    std::string manifestBytes() { return *sandbox.readFile(folder + "/manifest.json"); }
    std::vector<std::string> bundledTemporaries() {
        // Used after every run to check that no temporary file from icon extraction is left in the
        // sandbox tmp folder.
        return namesStartingWith(sandbox.tmp(), "mivora-bundled-");
    }
};

TEST_F(CollectionsAdd, StagesThroughTheAppsFootprintAndMarksTheEntryDone) {
    installRecordingStandin(sandbox, "iconutil");
    auto result =
        sandbox.run({"collections", "add", "naruto", "notion", image("notion.png", quadrants(600))});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "✓ Staged Notion → naruto/icons/notion.png\n"
                          "  Progress: 1 done, 1 pending\n");
    EXPECT_EQ(result.err, "");

    // The application's icon was extracted as the reference, through a temporary file that is gone.
    EXPECT_EQ(sandbox.loggedCalls("iconutil.log").size(), 1u);
    EXPECT_EQ(bundledTemporaries(), std::vector<std::string>{});

    image::Bitmap staged = readPNGFile(folder + "/icons/notion.png");
    ASSERT_EQ(staged.width, 1024);
    ASSERT_EQ(staged.height, 1024);
    // The corner is cleared and the centre kept: the footprint was applied while the image was
    // redrawn to 1024.
    EXPECT_EQ(pixelOf(staged, 5, 5).alpha, 0);
    EXPECT_EQ(pixelOf(staged, 512, 512).alpha, 255);
    image::Bitmap raw = readPNGFile(folder + "/raw/notion.png");
    EXPECT_EQ(raw.width, 600); // the input at its own size
    // The raw copy keeps the input's opaque corner untouched.
    EXPECT_EQ(pixelOf(raw, 5, 5).alpha, 255);

    core::Json entry = readManifest(sandbox, "naruto")["icons"]["notion"];
    // The keys come back in sorted order, and "reason" is absent.
    EXPECT_EQ(keysOf(entry),
              (std::vector<std::string>{"appName", "attempts", "dark", "status", "updatedAt"}));
    EXPECT_EQ(entry["status"], "done"); // the earlier rejection and its reason are gone
    // One attempt from SetUp plus this add.
    EXPECT_EQ(entry["attempts"], 2);
    EXPECT_EQ(entry["dark"], false);
    // The stamp differs from the fixture's, so the add rewrote it.
    EXPECT_NE(entry["updatedAt"], "2026-03-01T09:15:00Z");
}

TEST_F(CollectionsAdd, JSONWithADarkVariantThenAgainWithoutIt) {
    // A square on a white background can be cleared without any reference, and the capitalised app
    // argument still resolves to the "notion" key.
    std::string light = image("light.png", squareOnWhite(512));
    std::string dark = image("dark.png", quadrants(512));
    auto result =
        sandbox.run({"collections", "add", "naruto", "Notion", light, "--dark-image", dark, "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    core::Json reply = core::Json::parse(result.out);
    EXPECT_EQ(keysOf(reply),
              (std::vector<std::string>{"appName", "appSlug", "darkIconPath", "done", "iconPath",
                                        "normalized", "pending", "slug", "success"}));
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["slug"], "naruto");
    EXPECT_EQ(reply["appSlug"], "notion");
    EXPECT_EQ(reply["appName"], "Notion");
    EXPECT_EQ(reply["iconPath"], folder + "/icons/notion.png");
    EXPECT_EQ(reply["darkIconPath"], folder + "/icons/notion@dark.png");
    EXPECT_EQ(reply["normalized"], true);
    // The other seeded entry stays pending.
    EXPECT_EQ(reply["done"], 1);
    EXPECT_EQ(reply["pending"], 1);
    // The dark image is normalised to 1024 like the light one, and its raw copy keeps the input's
    // 512.
    EXPECT_EQ(readPNGFile(folder + "/icons/notion@dark.png").width, 1024);
    EXPECT_EQ(readPNGFile(folder + "/raw/notion@dark.png").width, 512);
    EXPECT_EQ(readManifest(sandbox, "naruto")["icons"]["notion"]["dark"], true);

    auto text = sandbox.run({"collections", "add", "naruto", "Notion", light, "--dark-image", dark});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "✓ Staged Notion → naruto/icons/notion.png\n"
                        "  Dark variant: " +
                            folder +
                            "/icons/notion@dark.png\n"
                            "  Progress: 1 done, 1 pending\n");

    // This add passes no --dark-image, so the entry's dark flag goes back to false.
    ASSERT_EQ(sandbox.run({"collections", "add", "naruto", "Notion", light}).status, 0);
    core::Json entry = readManifest(sandbox, "naruto")["icons"]["notion"];
    // One attempt from SetUp plus one for each of the three adds in this test.
    EXPECT_EQ(entry["attempts"], 4);
    EXPECT_EQ(entry["dark"], false);
    EXPECT_TRUE(platform::fileExists(folder + "/icons/notion@dark.png")); // left on disk
}

TEST_F(CollectionsAdd, AnAppThatIsNotInstalledIsStagedByItsTextWithoutAReference) {
    installRecordingStandin(sandbox, "iconutil");
    // The working directory passed to run lets the bare "icon.png" below resolve against the art
    // folder.
    std::string work = sandbox.homePath("art");
    image("icon.png", squareOnWhite(300));
    // No app of this name is installed, so the slug "cool-app" comes from the text itself.
    auto result = sandbox.run({"collections", "add", "naruto", "Cool App", "icon.png", "--json"}, work);
    ASSERT_EQ(result.status, 0) << result.err;
    core::Json reply = core::Json::parse(result.out);
    EXPECT_EQ(reply["appSlug"], "cool-app");
    EXPECT_EQ(reply["appName"], "Cool App");
    EXPECT_FALSE(reply.contains("darkIconPath"));
    EXPECT_FALSE(reply.contains("warning"));
    // No iconutil call shows that no reference extraction was attempted for an app that is not
    // installed.
    EXPECT_EQ(sandbox.loggedCalls("iconutil.log").size(), 0u);
    core::Json entry = readManifest(sandbox, "naruto")["icons"]["cool-app"];
    EXPECT_EQ(entry["appName"], "Cool App");
    // A new entry starts at 0 attempts, and this add makes it 1.
    EXPECT_EQ(entry["attempts"], 1);
    // Without the footprint of an installed app, an image with no flat background stays a square tile.
    auto refused = sandbox.run({"collections", "add", "naruto", "Cool App", image("q.png", quadrants(300))});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Error: " + kOpaqueCorners + " Re-generate the icon, or pass --force to stage it anyway.\n");
}

// --raw skips normalisation, but the image is still redrawn to 1024 and still checked by the gate.
TEST_F(CollectionsAdd, RawSkipsNormalisationButNotTheRedrawOrTheGate) {
    std::string opaque = image("opaque.png", quadrants(512));
    const std::string before = manifestBytes();
    auto refused = sandbox.run({"collections", "add", "naruto", "Notion", opaque, "--raw"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "Error: " + kOpaqueCorners + " Re-generate the icon, or pass --force to stage it anyway.\n");
    // The refusal comes after the raw copy is written but before the staged icon or the manifest
    // is touched.
    EXPECT_TRUE(platform::fileExists(folder + "/raw/notion.png")); // the raw copy is kept for debugging
    EXPECT_FALSE(platform::fileExists(folder + "/icons/notion.png"));
    EXPECT_EQ(manifestBytes(), before);

    // With --force the same gate finding becomes a warning line in the output instead of an error.
    auto forced = sandbox.run({"collections", "add", "naruto", "Notion", opaque, "--raw", "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.out, "✓ Staged Notion → naruto/icons/notion.png\n"
                          "  ⚠ " +
                              kOpaqueCorners +
                              "\n"
                              "  Progress: 1 done, 1 pending\n");
    image::Bitmap staged = readPNGFile(folder + "/icons/notion.png");
    EXPECT_EQ(staged.width, 1024); // redrawn at 1024 although --raw
    // --raw left the opaque corners as drawn.
    EXPECT_EQ(pixelOf(staged, 5, 5).alpha, 255);

    // In the JSON form, the skipped normalisation shows as normalized false and the gate finding
    // as "warning".
    auto json = sandbox.run({"collections", "add", "naruto", "Notion", opaque, "--raw", "--force", "--json"});
    core::Json reply = core::Json::parse(json.out);
    EXPECT_EQ(reply["normalized"], false);
    EXPECT_EQ(reply["warning"], kOpaqueCorners);
}

// Both images are made ready before anything is written, so an unreadable dark
// image leaves no staged light icon that no entry names.
TEST_F(CollectionsAdd, AFailingDarkImageStagesNothing) {
    std::string light = image("light.png", squareOnWhite(256));
    const std::string before = manifestBytes();
    auto result =
        sandbox.run({"collections", "add", "naruto", "Notion", light, "--dark-image", "missing-dark.png"},
                    sandbox.home());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: Could not read image at " + sandbox.home() + "/missing-dark.png\n");
    EXPECT_FALSE(platform::fileExists(folder + "/icons/notion.png"));
    EXPECT_FALSE(platform::fileExists(folder + "/icons/notion@dark.png"));
    EXPECT_EQ(manifestBytes(), before);
    // The light image was read successfully, yet nothing from it was written.
    EXPECT_EQ(bundledTemporaries(), std::vector<std::string>{});
}

TEST_F(CollectionsAdd, RefusalsBeforeAnythingIsStaged) {
    std::string light = image("light.png", squareOnWhite(256));
    sandbox.writeFile(sandbox.homePath("art/not-an-image.png"), "plain text");
    const std::string before = manifestBytes();
    // Usage errors exit with 64 and print a Usage line; other failures exit with 1. The "~" in one
    // image path is expanded to the sandbox home, as its message shows.
    expectRefusals(sandbox,
                   {
                       {"no collection",
                        {"collections", "add", "nope", "Notion", light},
                        1,
                        "Error: No local collection named 'nope'. Run `mivora collections create` first.\n"},
                       {"a path is no collection",
                        {"collections", "add", "../collections/naruto", "Notion", light},
                        1,
                        "Error: No local collection named '../collections/naruto'."},
                       // The slug is checked before any image is read.
                       {"no slug from the name",
                        {"collections", "add", "naruto", "---", "/no/such.png"},
                        64,
                        "Error: Could not derive an app slug from \"---\".\nUsage: mivora collections add"},
                       {"missing image",
                        {"collections", "add", "naruto", "Notion", "~/art/gone.png"},
                        1,
                        "Error: Could not read image at " + sandbox.home() + "/art/gone.png\n"},
                       {"not an image",
                        {"collections", "add", "naruto", "Notion", sandbox.homePath("art/not-an-image.png")},
                        1,
                        "Error: Could not read image at " + sandbox.home() + "/art/not-an-image.png\n"},
                       {"missing image argument",
                        {"collections", "add", "naruto", "Notion"},
                        64,
                        "Error: Missing expected argument '<image>'"},
                   });
    // After every refusal the manifest, the icons folder and the tmp folder are exactly as before.
    EXPECT_EQ(manifestBytes(), before);
    EXPECT_EQ(platform::listDirectory(folder + "/icons"), std::vector<std::string>{});
    EXPECT_EQ(bundledTemporaries(), std::vector<std::string>{});
}

TEST_F(CollectionsAdd, WithoutARawFolderOnlyTheRawCopyIsMissing) {
    // The icons folder is removed as well, so the run must create it again, while the raw folder
    // is not recreated.
    platform::removeItem(folder + "/raw");
    platform::removeItem(folder + "/icons");
    auto result =
        sandbox.run({"collections", "add", "naruto", "Notion", image("light.png", squareOnWhite(256))});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(platform::fileExists(folder + "/icons/notion.png"));
    // The raw copy is skipped silently: the run still succeeds.
    EXPECT_FALSE(platform::fileExists(folder + "/raw"));
}

TEST_F(CollectionsAdd, WritesBackIntoTheFolderItLoadedFrom) {
    // A copied collection still records the original's slug; staging into the
    // copy must not overwrite the original's manifest.
    writeCollection(sandbox, "naruto-copy", manifestDocument("naruto", "Naruto copy"));
    // manifestBytes always reads the "naruto" folder, so this snapshot is the original's manifest.
    const std::string original = manifestBytes();
    auto result =
        sandbox.run({"collections", "add", "naruto-copy", "Notion", image("light.png", squareOnWhite(256))});
    ASSERT_EQ(result.status, 0) << result.err;
    // Only the first output line is checked; it names the copy's folder, not the slug the copy
    // records.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), "✓ Staged Notion → naruto-copy/icons/notion.png");
    EXPECT_EQ(manifestBytes(), original);
    core::Json copy = readManifest(sandbox, "naruto-copy");
    // The copy's recorded slug is left as it was, and its own entry is the one marked done.
    EXPECT_EQ(copy["slug"], "naruto");
    EXPECT_EQ(copy["icons"]["notion"]["status"], "done");
}

// Faster roads through decoding, normalisation and encoding must not move a
// single byte of what is staged: the pixels of both files are pinned, exactly.
// The staged pixels are the same in gcc's and clang's builds (at -O1 and -O2,
// sanitized or not): nothing on this road depends on how floating-point
// expressions are contracted, so an exact digest holds for both.
TEST_F(CollectionsAdd, StagedAndRawPixelsStayExactlyAsTheyWere) {
    // A 640-pixel transparent image with a semi-transparent square inset by 80 pixels on each
    // side.
    image::Bitmap margin = image::Bitmap::transparent(640, 640);
    fillRect(margin, 80, 80, 480, 480, {200, 40, 90, 180});
    struct Case {
        const char* name;
        const char* app;
        image::Bitmap input;
        std::vector<std::string> flags;
        // Expected digests of the staged and raw files after the case's run.
        uint64_t staged, raw;
    };
    const std::vector<Case> cases = {
        {"flat background cleared",
         "Flat Icon",
         speckledIcon(1024, 1024, 1),
         {},
         15954021364216575102ull,
         11307930793526264874ull},
        {"fitted to the app's footprint",
         "Notion",
         speckledIcon(700, 500, 2),
         {},
         2648565133717673187ull,
         12363675896220139385ull},
        {"transparent margin kept as drawn",
         "Flat Icon",
         margin,
         {},
         7060754205213431509ull,
         9259101159933852261ull},
        {"raw, stretched to 1024",
         "Flat Icon",
         speckledIcon(333, 777, 3),
         {"--raw", "--force"},
         2345087628904471603ull,
         16732260042725946944ull},
    };
    // The "Flat Icon" cases all write the same flat-icon files in turn, so each digest is checked
    // right after its own run, before the next case overwrites them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"collections", "add", "naruto", c.app,
                                              image("in.png", c.input)};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        auto result = sandbox.run(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        // Only the installed app's name gives a footprint; every other case stages under flat-icon
        // with no reference.
        const std::string slug = c.app == std::string("Notion") ? "notion" : "flat-icon";
        EXPECT_EQ(straightPixelDigest(folder + "/icons/" + slug + ".png"), c.staged);
        EXPECT_EQ(straightPixelDigest(folder + "/raw/" + slug + ".png"), c.raw);
    }
    // Already Dock-ready at 1024: both files are the input's pixels, encoded once.
    image::Bitmap ready = image::Bitmap::transparent(1024, 1024);
    // An opaque square with 100-pixel transparent margins, plus a 10-pixel strip at alpha 77 just
    // left of it to give a soft edge.
    fillRect(ready, 100, 100, 824, 824, {20, 160, 90, 255});
    fillRect(ready, 90, 300, 10, 400, {20, 160, 90, 77});
    const std::string input = image("ready.png", ready);
    auto result = sandbox.run({"collections", "add", "naruto", "Flat Icon", input});
    ASSERT_EQ(result.status, 0) << result.err;
    // Digests of decoded straight RGBA are compared, so the files may differ in their bytes as
    // long as every pixel matches the input.
    EXPECT_EQ(straightPixelDigest(folder + "/icons/flat-icon.png"), straightPixelDigest(input));
    EXPECT_EQ(straightPixelDigest(folder + "/raw/flat-icon.png"), straightPixelDigest(input));
}

} // namespace
} // namespace mivora::testing
