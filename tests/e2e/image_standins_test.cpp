// The iconutil and sips stand-ins in the forms the tool uses, and their refusals.
#include "platform/extended_attributes.h"
#include "platform/file_reading.h"
#include "platform/filesystem.h"
#include "platform/image/png.h"
#include "platform/image/png_whole_mark.h"
#include "support/icon_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace mivora::testing {
namespace {

RunResult runStandin(const Sandbox& sandbox, const std::string& program,
                     const std::vector<std::string>& arguments, const std::string& workingDirectory = "") {
    std::vector<std::string> argv = {standinsDirectory() + "/" + program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return sandbox.runProgram(argv, workingDirectory);
}

TEST(IconutilStandin, WritesEveryMemberUnderItsIconsetName) {
    Sandbox sandbox;
    const std::string retinaPNG = solidPNG(1024, 1024, kIconBlue);
    // This holds ten PNG or ARGB members at the sizes of the ten iconset names, plus members that
    // must produce no file of their own: "TOC ", the old-style is32 with its s8mk mask, and
    // "info". Both ic04 and is32 are 16-pixel pictures.
    std::string icns = icnsFile({
        {"TOC ", bigEndian32(0)},
        {"ic12", solidPNG(64, 64, kIconRed)},
        {"ic07", solidPNG(128, 128, kIconRed)},
        {"ic13", solidPNG(256, 256, kIconRed)},
        {"ic08", solidPNG(256, 256, kIconRed)},
        {"ic04", "ARGB" + runLengthChannels(16, {255, 1, 2, 3})},
        {"ic14", solidPNG(512, 512, kIconRed)},
        {"ic09", solidPNG(512, 512, kIconRed)},
        {"ic05", "ARGB" + runLengthChannels(32, {255, 1, 2, 3})},
        {"ic10", retinaPNG},
        {"ic11", solidPNG(32, 32, kIconRed)},
        {"is32", runLengthChannels(16, {9, 9, 9})},
        {"s8mk", std::string(256, '\xFF')},
        {"info", "<plist/>"},
    });
    sandbox.writeFile(sandbox.tmp() + "/App.icns", icns);
    auto result =
        runStandin(sandbox, "iconutil",
                   {"-c", "iconset", sandbox.tmp() + "/App.icns", "-o", sandbox.tmp() + "/out/App.iconset"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The directory order is not defined, so the names are sorted before being compared with the
    // sorted expected list.
    auto names = *platform::listDirectory(sandbox.tmp() + "/out/App.iconset");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"icon_128x128.png", "icon_128x128@2x.png", "icon_16x16.png",
                                               "icon_16x16@2x.png", "icon_256x256.png", "icon_256x256@2x.png",
                                               "icon_32x32.png", "icon_32x32@2x.png", "icon_512x512.png",
                                               "icon_512x512@2x.png"}));
    // A PNG member is written byte for byte; the run-length ones are encoded.
    EXPECT_EQ(platform::readFile(sandbox.tmp() + "/out/App.iconset/icon_512x512@2x.png", kTestReadLimit),
              retinaPNG);
    image::Bitmap retina = readPNGFile(sandbox.tmp() + "/out/App.iconset/icon_512x512@2x.png");
    EXPECT_EQ(retina.width, 1024);
    if (retina.width == 1024) {
        EXPECT_EQ(pixelOf(retina, 5, 5).blue, kIconBlue.blue);
    }
    image::Bitmap small = readPNGFile(sandbox.tmp() + "/out/App.iconset/icon_16x16.png");
    if (small.width == 16) {
        // The 16-pixel slot is contested by ic04, an ARGB member with blue 3, and is32, with blue
        // 9; a blue of 3 shows that ic04 was written.
        EXPECT_EQ(pixelOf(small, 5, 5).blue, 3) << "the ARGB member, not is32";
    }
}

// What the stand-ins do with a PNG they would keep as it is.
enum class Outcome {
    kept,      // whole: byte for byte
    reencoded, // its pixels read, but it is not whole: encoded again from them
    refused,   // its pixels do not read
};

struct PNGVariant {
    const char* name;
    std::string bytes;
    Outcome outcome;
};

// A sound 48 x 48 RGBA PNG of varied pixels, and copies damaged in the ways a
// PNG reader must notice (or, where libpng reads past the damage, may ignore).
std::vector<PNGVariant> pngVariants() {
    const size_t side = 48;
    // The pixels of the 48 x 48 RGBA image: 48 * 48 * 4 = 9216 bytes, filled by a fixed formula so
    // that neighbouring bytes differ.
    std::vector<uint8_t> pixels(side * side * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + i / 191);
    const std::string rows = filteredRows(pixels, side * 4, 4, {0, 1, 2, 3, 4});
    const std::string stream = zlibStream(rows);
    // The header has bit depth 8 and colour type 6, which in PNG means 8-bit RGBA and matches the
    // four bytes per pixel above.
    const std::string header = pngHeader(side, side, 8, 6);
    const std::string data = pngChunk("IDAT", stream);
    const std::string end = pngChunk("IEND", "");
    const std::string text = pngChunk("tEXt", std::string("k\0v", 3));
    const std::string sound = pngFile({header, data, end});
    std::string badChecksum = stream;
    // A zlib stream ends with its Adler-32 checksum, so flipping a bit of the last byte damages
    // only the checksum.
    badChecksum.back() ^= 0x10;
    std::string badFilter = rows;
    // Each filtered row is one filter byte followed by 48 * 4 = 192 pixel bytes, so (192 + 1) * 20
    // = 3860 is the filter byte of row 20. The value 9 is not one of PNG's filter types 0 to 4.
    badFilter[(side * 4 + 1) * 20] = 9;
    std::string lyingLength = sound;
    // Byte 33 is where the IDAT chunk starts, after the 8-byte signature and the 25-byte IHDR
    // chunk, and byte 36 is the lowest byte of its big-endian length. Adding 16 makes the chunk
    // claim more bytes than the 12-byte IEND that follows can supply.
    lyingLength[33 + 3] = static_cast<char>(lyingLength[33 + 3] + 16); // the IDAT length
    // The rule behind the outcomes: damage found only after the image data still lets the pixels
    // read, so the PNG is encoded again; damage inside the image data fails the decode, so it is
    // refused; only a file that is whole in every part is kept as it is.
    return {
        {"sound", sound, Outcome::kept},
        {"a text chunk after the image data", pngFile({header, data, text, end}), Outcome::kept},
        {"a bad CRC on a text chunk",
         pngFile({header, pngChunk("tEXt", std::string("k\0v", 3), 7), data, end}), Outcome::reencoded},
        {"bytes after IEND", sound + "tail", Outcome::reencoded},
        {"no IEND", pngFile({header, data}), Outcome::reencoded},
        {"cut inside the chunk after the image data",
         pngFile({header, data, text}).substr(0, 33 + data.size() + 9), Outcome::reencoded},
        {"a bad CRC on IEND", pngFile({header, data, pngChunk("IEND", "", 7)}), Outcome::reencoded},
        {"bytes after the zlib stream", pngFile({header, pngChunk("IDAT", stream + "xx"), end}),
         Outcome::reencoded},
        {"an unknown critical chunk after the image data",
         pngFile({header, data, pngChunk("ABCD", "x"), end}), Outcome::reencoded},
        {"a bad CRC on the image data", pngFile({header, pngChunk("IDAT", stream, 7), end}),
         Outcome::refused},
        {"a bad zlib checksum", pngFile({header, pngChunk("IDAT", badChecksum), end}), Outcome::refused},
        {"a row short",
         pngFile({header, pngChunk("IDAT", zlibStream(rows.substr(0, rows.size() - side))), end}),
         Outcome::refused},
        {"an invalid row filter", pngFile({header, pngChunk("IDAT", zlibStream(badFilter)), end}),
         Outcome::refused},
        {"a length beyond the file", lyingLength, Outcome::refused},
        {"cut inside the image data", sound.substr(0, sound.size() - 40), Outcome::refused},
    };
}

// A PNG written in place of the variant: its own bytes when kept, else a whole
// file of the same pixels.
void expectWrittenAsItShould(const PNGVariant& variant, const std::string& path) {
    // Only variants that are not refused are passed here, because the decodePNG of the input below
    // needs pixels that read.
    const std::optional<std::string> written = platform::readFile(path, kTestReadLimit);
    ASSERT_TRUE(written.has_value());
    if (variant.outcome == Outcome::kept) {
        EXPECT_EQ(*written, variant.bytes);
        return;
    }
    // A variant that is not kept must come out as different bytes that form a whole PNG and decode
    // to exactly the same pixels as the input.
    EXPECT_NE(*written, variant.bytes);
    EXPECT_TRUE(image::isWholePNG(*written));
    EXPECT_EQ(image::decodePNG(*written).pixels, image::decodePNG(variant.bytes).pixels);
}

// Whether files in the folder can carry extended attributes, and so our mark of a whole PNG.
bool takesMarks(const std::string& folder) {
    // The probe's attribute write tells whether this filesystem takes extended attributes; the
    // probe file is removed again either way.
    const std::string probe = folder + "/.attribute-probe";
    platform::writeFileAtomically(probe, "probe");
    const bool taken = platform::writeExtendedAttribute(probe, "mivora.probe", "1");
    platform::removeItemQuietly(probe);
    return taken;
}

TEST(IconutilStandin, KeepsWholePNGMembersReencodesTheOthersAndSkipsOnlyTheDamagedOnes) {
    Sandbox sandbox;
    const bool marks = takesMarks(sandbox.tmp());
    const std::string other = solidPNG(16, 16, kIconGreen);
    for (const PNGVariant& variant : pngVariants()) {
        SCOPED_TRACE(variant.name);
        const std::string icns = sandbox.tmp() + "/App.icns", out = sandbox.tmp() + "/App.iconset";
        // Removing the iconset first keeps a file left by an earlier variant from passing for this
        // one.
        platform::removeItemQuietly(out);
        sandbox.writeFile(icns, icnsFile({{"ic12", variant.bytes}, {"ic04", other}}));
        auto result = runStandin(sandbox, "iconutil", {"-c", "iconset", icns, "-o", out});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(platform::readFile(out + "/icon_16x16.png", kTestReadLimit), other);
        if (variant.outcome == Outcome::refused) {
            // rfind(..., 0) == 0 makes this a prefix test; the part after "damaged PNG: " comes
            // from the decoder.
            EXPECT_EQ(result.err.rfind("iconutil: " + icns + ": skipped member 'ic12': damaged PNG: ", 0), 0u)
                << result.err;
            EXPECT_FALSE(platform::fileExists(out + "/icon_32x32@2x.png"));
        } else {
            EXPECT_EQ(result.err, "");
            expectWrittenAsItShould(variant, out + "/icon_32x32@2x.png");
            // Kept or encoded here, what it wrote is whole and marked so.
            if (marks) {
                const std::string path = out + "/icon_32x32@2x.png";
                // A member written on filesystems that take attributes must carry the whole-PNG
                // mark for its exact bytes, whether it was kept or re-encoded.
                EXPECT_TRUE(image::isMarkedWholePNG(path, *platform::readFile(path, kTestReadLimit)));
            }
        }
    }
}

// Large members (noise hardly compresses) are checked on several threads where
// the process may use them: each member still gets its own verdict.
TEST(IconutilStandin, LargeMembersCheckedSideBySideKeepEachTheirOwnVerdict) {
    auto noisy = [](uint32_t side, uint32_t seed, const std::string& tail, bool badChecksum) {
        // Noise pixels barely compress, so the members stay large. Each byte is the top eight bits
        // of a seed advanced by a fixed multiply-and-add, so the same seed gives the same image on
        // every run.
        std::vector<uint8_t> pixels(size_t{side} * side * 4);
        for (auto& byte : pixels) {
            seed = seed * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(seed >> 24);
        }
        std::string stream = zlibStream(filteredRows(pixels, size_t{side} * 4, 4, {0, 1, 2, 3, 4}));
        // Flipping a bit of the last byte damages the zlib checksum, which makes the member
        // refused.
        if (badChecksum) stream.back() ^= 0x10;
        // A non-empty tail after IEND leaves the pixels readable but the file not whole, which
        // makes it re-encoded.
        return pngFile({pngHeader(side, side, 8, 6), pngChunk("IDAT", stream), pngChunk("IEND", "")}) + tail;
    };
    const std::vector<PNGVariant> members = {
        {"ic10", noisy(1024, 1, "", false), Outcome::kept},
        {"ic09", noisy(512, 2, "", false), Outcome::kept},
        {"ic14", noisy(512, 3, "", true), Outcome::refused},
        {"ic08", noisy(256, 4, "tail", false), Outcome::reencoded},
        {"ic13", noisy(256, 5, "", false), Outcome::kept},
        {"ic07", noisy(128, 6, "", true), Outcome::refused},
    };
    // Maps each member type to the iconset file it is written as, so each verdict can be checked
    // at its own path.
    const std::map<std::string, std::string> names = {
        {"ic10", "icon_512x512@2x.png"}, {"ic09", "icon_512x512.png"},    {"ic14", "icon_256x256@2x.png"},
        {"ic08", "icon_256x256.png"},    {"ic13", "icon_128x128@2x.png"}, {"ic07", "icon_128x128.png"}};
    std::vector<IcnsEntry> file;
    for (const auto& member : members)
        file.push_back({member.name, member.bytes});
    Sandbox sandbox;
    const std::string icns = sandbox.tmp() + "/App.icns", out = sandbox.tmp() + "/App.iconset";
    sandbox.writeFile(icns, icnsFile(file));
    auto result = runStandin(sandbox, "iconutil", {"-c", "iconset", icns, "-o", out});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const auto& member : members) {
        SCOPED_TRACE(member.name);
        const std::string path = out + "/" + names.at(member.name);
        if (member.outcome == Outcome::refused) {
            // find rather than a prefix test, because stderr can hold messages for several
            // members, in whatever order the threads produce them.
            EXPECT_NE(result.err.find("skipped member '" + std::string(member.name) + "': damaged PNG: "),
                      std::string::npos)
                << result.err;
            EXPECT_FALSE(platform::fileExists(path));
        } else {
            expectWrittenAsItShould(member, path);
        }
    }
}

TEST(IconutilStandin, RefusesWhatItCannotDo) {
    Sandbox sandbox;
    // The header claims 12 bytes, which is the whole file, but the 4 bytes after the 8-byte header
    // are too few for a member's type and length.
    sandbox.writeFile(sandbox.tmp() + "/bad.icns", "icns" + bigEndian32(12) + "junk");
    // A file whose only member is a "TOC " holds no picture at all.
    sandbox.writeFile(sandbox.tmp() + "/empty.icns", icnsFile({{"TOC ", ""}}));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string errorPart;
    };
    const std::vector<Case> cases = {
        {"no arguments", {}, "Usage: iconutil"},
        {"missing file", {"-c", "iconset", sandbox.tmp() + "/none.icns"}, "cannot read the file"},
        {"the other direction", {"-c", "icns", sandbox.tmp() + "/x.iconset"}, "only '-c iconset'"},
        {"a bad container",
         {"-c", "iconset", sandbox.tmp() + "/bad.icns", "-o", sandbox.tmp() + "/o"},
         "ICNS"},
        {"no pictures",
         {"-c", "iconset", sandbox.tmp() + "/empty.icns", "-o", sandbox.tmp() + "/o"},
         "no picture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = runStandin(sandbox, "iconutil", c.arguments);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.err.find(c.errorPart), std::string::npos) << result.err;
    }
    // None of the failing cases may create the output folder "o".
    EXPECT_FALSE(platform::fileExists(sandbox.tmp() + "/o"));
}

TEST(SipsStandin, ReportsPixelSizesWithTheFilePathFirst) {
    Sandbox sandbox;
    sandbox.writeFile(sandbox.tmp() + "/wide.png", solidPNG(40, 30, kIconRed));
    auto result =
        runStandin(sandbox, "sips", {"-g", "pixelWidth", "-g", "pixelHeight", "wide.png"}, sandbox.tmp());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, sandbox.tmp() + "/wide.png\n  pixelWidth: 40\n  pixelHeight: 30\n");
    // Only the properties asked for are printed, in the order they were asked.
    result = runStandin(sandbox, "sips", {"-g", "pixelHeight", sandbox.tmp() + "/wide.png"});
    EXPECT_EQ(result.out, sandbox.tmp() + "/wide.png\n  pixelHeight: 30\n");
}

TEST(SipsStandin, ConvertsToPNGAndResamplesHeightThenWidth) {
    Sandbox sandbox;
    sandbox.writeFile(sandbox.tmp() + "/photo.jpg", jpegBytes(solidBitmap(24, 12, kIconGreen)));
    sandbox.writeFile(sandbox.tmp() + "/App.icns", typicalIcns());
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string output;
        int width, height;
    };
    const std::vector<Case> cases = {
        {"JPEG to PNG at its own size",
         {"-s", "format", "png", "photo.jpg", "--out", "photo.png"},
         "photo.png",
         24,
         12},
        {"-z height width",
         {"-s", "format", "png", "-z", "10", "20", "photo.jpg", "--out", "z.png"},
         "z.png",
         20,
         10},
        {"ICNS to PNG: the largest member",
         {"-s", "format", "png", "App.icns", "--out", "app.png"},
         "app.png",
         1024,
         1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = runStandin(sandbox, "sips", c.arguments, sandbox.tmp());
        ASSERT_EQ(result.status, 0) << result.err;
        image::Bitmap written = readPNGFile(sandbox.tmp() + "/" + c.output);
        EXPECT_EQ(written.width, c.width);
        EXPECT_EQ(written.height, c.height);
    }
}

TEST(SipsStandin, PNGAlreadyAtTheAskedSizeIsKeptByteForByte) {
    Sandbox sandbox;
    // This is a 12 x 12 PNG with half-transparent pixels. The PNG is kept byte for byte when no
    // size is given or the size equals its own, and encoded again when resized; a JPEG input is
    // always encoded.
    const std::string png = pngBytes(solidBitmap(12, 12, {10, 20, 30, 128}));
    sandbox.writeFile(sandbox.tmp() + "/icon.png", png);
    sandbox.writeFile(sandbox.tmp() + "/photo.jpg", jpegBytes(solidBitmap(12, 12, kIconGreen)));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool sameBytes;
        int side;
    };
    const std::vector<Case> cases = {
        {"same size given",
         {"-s", "format", "png", "-z", "12", "12", "icon.png", "--out", "a.png"},
         true,
         12},
        {"no size given", {"-s", "format", "png", "icon.png", "--out", "b.png"}, true, 12},
        {"another size", {"-s", "format", "png", "-z", "6", "6", "icon.png", "--out", "c.png"}, false, 6},
        {"not a PNG", {"-s", "format", "png", "-z", "12", "12", "photo.jpg", "--out", "d.png"}, false, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = runStandin(sandbox, "sips", c.arguments, sandbox.tmp());
        ASSERT_EQ(result.status, 0) << result.err;
        // The output name is always the last argument, after --out.
        const std::string output = sandbox.tmp() + "/" + c.arguments[c.arguments.size() - 1];
        EXPECT_EQ(platform::readFile(output, kTestReadLimit) == png, c.sameBytes);
        image::Bitmap written = readPNGFile(output);
        EXPECT_EQ(written.width, c.side);
        EXPECT_EQ(written.height, c.side);
    }
    // A PNG that decodes no further than its header is refused, not copied.
    std::string cut = png.substr(0, png.size() - 20);
    // Dropping the last 20 bytes removes IEND and the end of the image data. The sizes match,
    // which would allow a copy, but the pixels do not decode, so the file must be refused.
    sandbox.writeFile(sandbox.tmp() + "/cut.png", cut);
    auto result =
        runStandin(sandbox, "sips", {"-s", "format", "png", "cut.png", "--out", "e.png"}, sandbox.tmp());
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(platform::fileExists(sandbox.tmp() + "/e.png"));
}

TEST(SipsStandin, PNGKeptAtItsSizeIsCheckedWholeFirst) {
    Sandbox sandbox;
    for (const PNGVariant& variant : pngVariants()) {
        SCOPED_TRACE(variant.name);
        sandbox.writeFile(sandbox.tmp() + "/in.png", variant.bytes);
        platform::removeItemQuietly(sandbox.tmp() + "/out.png");
        // Asking for 48 x 48, which is each variant's own size, leaves only the whole-file check
        // to decide between keeping, re-encoding and refusing.
        auto result = runStandin(sandbox, "sips",
                                 {"-s", "format", "png", "-z", "48", "48", "in.png", "--out", "out.png"},
                                 sandbox.tmp());
        if (variant.outcome == Outcome::refused) {
            EXPECT_NE(result.status, 0);
            EXPECT_EQ(result.err.rfind("Error: " + sandbox.tmp() + "/in.png: damaged PNG: ", 0), 0u)
                << result.err;
            EXPECT_FALSE(platform::fileExists(sandbox.tmp() + "/out.png"));
        } else {
            ASSERT_EQ(result.status, 0) << result.err;
            expectWrittenAsItShould(variant, sandbox.tmp() + "/out.png");
        }
    }
}

// A PNG that one of our programs wrote knowing it whole (iconutil's members)
// carries a mark of its bytes, which sips takes for the check; a file without
// one, or whose bytes are no longer the ones marked, is checked as any other.
TEST(SipsStandin, TakesOurMarkOfAWholePNGForTheCheckWhileItDescribesTheBytes) {
    Sandbox sandbox;
    if (!takesMarks(sandbox.tmp())) GTEST_SKIP() << "no extended attributes in " << sandbox.tmp();
    const std::vector<PNGVariant> variants = pngVariants();
    // The first variant returned by pngVariants is the sound one.
    const std::string sound = variants.front().bytes;
    // Not whole: kept only on the strength of a mark.
    const std::string tail = sound + "tail", otherTail = sound + "tale";
    struct Case {
        const char* name;
        std::string written;               // the bytes of the file given to sips
        std::optional<std::string> marked; // the bytes its mark was made for
        bool kept;
    };
    // A tail after IEND keeps a file from being whole, so sips keeps such a file only when the
    // mark matches the file's current bytes: a missing mark, a file changed after marking, or a
    // mark made for the shorter sound bytes all lead to encoding the file again.
    const std::vector<Case> cases = {
        {"marked as it is", tail, tail, true},
        {"no mark", tail, std::nullopt, false},
        {"changed after it was marked", otherTail, tail, false},
        {"marked for other bytes of another length", tail, sound, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = sandbox.tmp() + "/in.png", out = sandbox.tmp() + "/out.png";
        platform::removeItemQuietly(in);
        platform::removeItemQuietly(out);
        // The marked bytes are written first so the mark is made for them; where the case needs
        // different content, the file is rewritten afterwards.
        sandbox.writeFile(in, c.marked.value_or(c.written));
        if (c.marked) image::markWholePNG(in, *c.marked);
        if (c.marked && *c.marked != c.written) {
            // Rewritten in place, as an editor would: the attribute stays with the file.
            std::FILE* file = std::fopen(in.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            std::fwrite(c.written.data(), 1, c.written.size(), file);
            std::fclose(file);
        }
        auto result = runStandin(sandbox, "sips",
                                 {"-s", "format", "png", "-z", "48", "48", "in.png", "--out", "out.png"},
                                 sandbox.tmp());
        ASSERT_EQ(result.status, 0) << result.err;
        const std::optional<std::string> written = platform::readFile(out, kTestReadLimit);
        ASSERT_TRUE(written.has_value());
        // The file is kept exactly when the output equals the input. Otherwise the output must be
        // a whole PNG, re-encoded from the same pixels.
        EXPECT_EQ(*written == c.written, c.kept);
        EXPECT_TRUE(c.kept || image::isWholePNG(*written));
    }
}

TEST(SipsStandin, RefusesWhatItCannotDoAndWritesNothing) {
    Sandbox sandbox;
    std::string png = solidPNG(8, 8, kIconRed);
    sandbox.writeFile(sandbox.tmp() + "/ok.png", png);
    sandbox.writeFile(sandbox.tmp() + "/cut.png", png.substr(0, png.size() - 20));
    // The header claims 30000 x 30000, beyond the 16384 cap, so even the -g size query must refuse
    // the file.
    sandbox.writeFile(sandbox.tmp() + "/huge.png", pngWithHeader(30000, 30000));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string errorPart;
    };
    const std::vector<Case> cases = {
        {"size 0",
         {"-s", "format", "png", "-z", "0", "0", "ok.png", "--out", "out.png"},
         "a size must be above 0"},
        {"negative size",
         {"-s", "format", "png", "-z", "-1", "8", "ok.png", "--out", "out.png"},
         "a size must be above 0"},
        {"size not a number",
         {"-s", "format", "png", "-z", "ten", "8", "ok.png", "--out", "out.png"},
         "whole numbers"},
        {"size beyond the cap",
         {"-s", "format", "png", "-z", "20000", "20000", "ok.png", "--out", "out.png"},
         "at most 16384"},
        {"missing file", {"-s", "format", "png", "none.png", "--out", "out.png"}, "cannot read"},
        {"truncated PNG", {"-s", "format", "png", "cut.png", "--out", "out.png"}, "damaged PNG"},
        {"oversized header", {"-g", "pixelWidth", "huge.png"}, "larger than 16384"},
        {"another format", {"-s", "format", "tiff", "ok.png", "--out", "out.png"}, "only png"},
        {"another property", {"-g", "dpiWidth", "ok.png"}, "not available"},
        {"no file", {"-g", "pixelWidth"}, "Usage: sips"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = runStandin(sandbox, "sips", c.arguments, sandbox.tmp());
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.err.find(c.errorPart), std::string::npos) << result.err;
        // Every refusal writes its message to stderr only; stdout stays empty.
        EXPECT_EQ(result.out, "");
    }
    // Many cases name out.png as the output, and none of them may create it.
    EXPECT_FALSE(platform::fileExists(sandbox.tmp() + "/out.png"));
}

} // namespace
} // namespace mivora::testing
