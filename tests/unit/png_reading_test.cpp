// PNG reading: the direct reader of the usual files must agree with libpng, the
// reference, on every verdict, every error text and every pixel; the whole-file
// check passes only files that libpng reads.
#include "platform/image/deflate_conformance.h"
#include "platform/image/pixel_format.h"
#include "platform/image/png.h"
#include "support/icns_writer.h"
#include "support/image_reading.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <zlib.h>

namespace mivora::testing {
namespace {

using image::Bitmap;

// Decoding and libpng's own reading of the bytes agree, and a file that is
// whole is one that libpng reads; returns libpng's reading.
ImageReading expectReadersAgree(const std::string& bytes) {
    // libpng's reading is the reference. readImageWith turns each decoder's result or error into
    // an ImageReading, so verdicts and error texts can be compared directly.
    const ImageReading reference = readImageWith([&] { return image::decodePNGThroughLibpng(bytes); });
    const ImageReading decoded = readImageWith([&] { return image::decodePNG(bytes); });
    // The verdict and the exact error text must both match. Printing both errors shows which way a
    // mismatch went.
    EXPECT_EQ(decoded.accepted(), reference.accepted()) << reference.error << " / " << decoded.error;
    EXPECT_EQ(decoded.error, reference.error);
    // The whole-file check may be stricter than libpng but never looser: any file it passes,
    // libpng must read.
    if (image::isWholePNG(bytes)) {
        EXPECT_TRUE(reference.accepted()) << "whole, yet " << reference.error;
    }
    // Pixels are compared only when both readers accepted, since a refused reading has no bitmap
    // to dereference.
    if (reference.accepted() && decoded.accepted()) {
        EXPECT_EQ(decoded.bitmap->width, reference.bitmap->width);
        EXPECT_EQ(decoded.bitmap->height, reference.bitmap->height);
        EXPECT_TRUE(decoded.bitmap->pixels == reference.bitmap->pixels) << "the pixels differ from libpng's";
    }
    // Returning libpng's reading lets callers assert on the reference verdict.
    return reference;
}

// Straight pixels from a fixed seed; alpha drawn from 0, a partial value and 255.
std::vector<uint8_t> noisePixels(size_t width, size_t height, size_t channels, unsigned seed) {
    // A fixed seed gives the same pixels on every run, so failures reproduce.
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(width * height * channels);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const bool alpha = channels == 4 && i % 4 == 3;
        // In RGBA, every fourth byte is alpha, drawn from three values so that transparent, partly
        // transparent and opaque pixels all occur for premultiplication. Every other byte is
        // uniform noise.
        pixels[i] = alpha ? std::array<uint8_t, 3>{0, 77, 255}[random() % 3] : static_cast<uint8_t>(random());
    }
    return pixels;
}

// Builds a non-interlaced 8-bit truecolour file, colour type 6 for four channels and 2 otherwise.
// The chunks in beforeData go between IHDR and the single IDAT, where chunks that change colours
// must appear.
std::string eightBitPNG(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, size_t channels,
                        const std::vector<uint8_t>& filters,
                        const std::vector<std::string>& beforeData = {}) {
    std::vector<std::string> chunks = {pngHeader(width, height, 8, channels == 4 ? 6 : 2)};
    chunks.insert(chunks.end(), beforeData.begin(), beforeData.end());
    // A row is width times channels bytes: 7 RGBA pixels give 28 bytes, plus the filter byte that
    // filteredRows adds.
    chunks.push_back(pngChunk("IDAT", zlibStream(filteredRows(pixels, width * channels, channels, filters))));
    chunks.push_back(pngChunk("IEND", ""));
    return pngFile(chunks);
}

TEST(PNGReading, UsualFilesDecodeToLibpngsPixelsWhateverTheirRowFilters) {
    struct Case {
        const char* name;
        uint32_t width, height;
        size_t channels;
        std::vector<uint8_t> filters;
    };
    const Case cases[] = {
        {"RGBA, no filter", 7, 5, 4, {0}},
        {"RGBA, Sub", 9, 4, 4, {1}},
        {"RGBA, Up", 6, 6, 4, {2}},
        {"RGBA, Average", 11, 5, 4, {3}},
        {"RGBA, Paeth", 13, 7, 4, {4}},
        {"RGBA, every filter in turn, one column", 1, 11, 4, {0, 1, 2, 3, 4}},
        {"RGBA, every filter in turn, one row", 33, 1, 4, {4}},
        {"RGBA, every filter in turn", 65, 23, 4, {3, 4, 1, 0, 2}},
        {"RGB, every filter in turn", 31, 12, 3, {0, 1, 2, 3, 4}},
        {"RGB, Paeth, odd width", 17, 9, 3, {4}},
        {"RGB, Average, one pixel", 1, 1, 3, {3}},
    };
    // The seed is bumped for each case, so no two cases share pixels.
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> pixels = noisePixels(c.width, c.height, c.channels, seed++);
        const std::string png = eightBitPNG(pixels, c.width, c.height, c.channels, c.filters);
        const ImageReading reading = expectReadersAgree(png);
        ASSERT_TRUE(reading.accepted()) << reading.error;
        // Read directly, not left to libpng.
        image::InflateBuffer buffer;
        // A value from directlyDecodedPNG shows that these usual layouts are read by the direct
        // reader rather than handed on to libpng.
        const std::optional<Bitmap> direct = image::directlyDecodedPNG(png);
        EXPECT_TRUE(direct.has_value());
        // The plain loops that any machine runs give the same pixels as the SIMD lanes.
        const std::optional<Bitmap> portable = image::directlyDecodedPNG(png, image::Unfiltering::portable);
        ASSERT_TRUE(portable.has_value());
        EXPECT_TRUE(direct && portable->pixels == direct->pixels);
        // directlyCheckedWhole inflates through the buffer passed to it.
        EXPECT_EQ(image::directlyCheckedWhole(png, buffer), image::DirectVerdict::whole);
        // And both are the source pixels, premultiplied (alpha 255 where the file has none).
        std::vector<uint8_t> expected;
        // Builds the expected RGBA from the source: the three colour bytes of each pixel, then its
        // alpha, or 255 for RGB. Premultiplying then makes it comparable with the decoders'
        // premultiplied output.
        for (size_t i = 0; i < pixels.size(); i += c.channels) {
            expected.insert(expected.end(), pixels.begin() + i, pixels.begin() + i + 3);
            expected.push_back(c.channels == 4 ? pixels[i + 3] : 255);
        }
        image::premultiplyRGBA(expected.data(), expected.size() / 4);
        EXPECT_TRUE(reading.bitmap->pixels == expected);
    }
}

// Each file carries a chunk or a layout that changes how samples map to colours. The loop checks
// that both readers agree and that libpng accepts.
TEST(PNGReading, ChunksThatChangeColoursAreHonouredAsLibpngHonoursThem) {
    const std::vector<uint8_t> pixels = noisePixels(8, 8, 3, 7);
    const std::vector<uint8_t> grey = {0, 40, 80, 120, 160, 200, 240, 255};
    struct Case {
        const char* name;
        std::string png;
    };
    const Case cases[] = {
        {"a gamma other than the display's",
         eightBitPNG(pixels, 8, 8, 3, {4}, {pngChunk("gAMA", bigEndian32(100000))})},
        {"a transparent colour", eightBitPNG(pixels, 8, 8, 3, {1}, {pngChunk("tRNS", std::string(6, '\0'))})},
        {"significant bits", eightBitPNG(pixels, 8, 8, 3, {2}, {pngChunk("sBIT", "\x05\x06\x05")})},
        {"an sRGB chunk", eightBitPNG(pixels, 8, 8, 3, {0}, {pngChunk("sRGB", std::string(1, '\0'))})},
        {"a palette",
         pngFile({pngHeader(2, 2, 8, 3), pngChunk("PLTE", std::string("\xFF\0\0\0\xFF\0", 6)),
                  pngChunk("IDAT", zlibStream(std::string("\0\0\1\0\1\0", 6))), pngChunk("IEND", "")})},
        {"grey", pngFile({pngHeader(8, 1, 8, 0), pngChunk("IDAT", zlibStream(filteredRows(grey, 8, 1, {1}))),
                          pngChunk("IEND", "")})},
        {"16 bits",
         pngFile(
             {pngHeader(2, 1, 16, 2),
              pngChunk("IDAT", zlibStream(std::string("\0\x12\x34\x56\x78\x9A\xBC\xFF\xFF\0\0\x80\x80", 13))),
              pngChunk("IEND", "")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageReading reading = expectReadersAgree(c.png);
        EXPECT_TRUE(reading.accepted()) << reading.error;
    }
    // The gamma is applied: the pixels are not those of the same file without it.
    EXPECT_NE(image::decodePNG(cases[0].png).pixels,
              image::decodePNG(eightBitPNG(pixels, 8, 8, 3, {4})).pixels);
}

// The zlib stream with another window size in its header (2^(8 + cinfo) bytes).
std::string withZlibWindow(const std::string& stream, int cinfo) {
    // CMF's low nibble 8 means deflate, and its high nibble sets the window. FLG keeps the
    // stream's FLEVEL and FDICT bits (mask 0xE0) and gets new FCHECK bits, so that CMF*256+FLG is
    // a multiple of 31, as zlib requires.
    const int cmf = (cinfo << 4) | 8, flg = static_cast<unsigned char>(stream[1]) & 0xE0;
    // For example, cinfo 1 gives CMF 0x18 = 24. With FLG's upper bits 0, 24*256 = 6144 leaves 6
    // mod 31, so the check is 25, and 6169 = 31*199. The outer % 31 turns a remainder of 0 into a
    // check of 0 rather than 31.
    const int check = (31 - ((cmf << 8) | flg) % 31) % 31;
    return std::string{static_cast<char>(cmf), static_cast<char>(flg | check)} + stream.substr(2);
}

TEST(PNGReading, DamagedFilesGetLibpngsVerdictFromEveryReader) {
    const uint32_t width = 5, height = 4;
    const std::vector<uint8_t> pixels = noisePixels(width, height, 4, 3);
    // rows is the filtered scanline data before compression, so damage can be put into it as well
    // as into the stream.
    const std::string rows = filteredRows(pixels, width * 4, 4, {1, 4});
    const std::string stream = zlibStream(rows);
    // header is a whole chunk, so its 13-byte IHDR payload starts after the 4-byte length and
    // 4-byte type, at offset 8. Later cases rebuild IHDR from header.substr(8, ...).
    const std::string header = pngHeader(width, height, 8, 6);
    const std::string data = pngChunk("IDAT", stream);
    const std::string end = pngChunk("IEND", "");
    const std::string good = pngFile({header, data, end});
    std::string badChecksum = stream;
    // Flipping the low bit of the last byte spoils the Adler-32 trailer at the end of the zlib
    // stream and leaves the deflate data untouched.
    badChecksum.back() ^= 1;
    std::string badFilter = rows;
    // Each row is 5*4 = 20 bytes plus its filter byte, 21 in all, so index 63 is the filter byte
    // of the fourth and last row. 5 is one past the highest filter type, 4.
    badFilter[(width * 4 + 1) * 3] = 5;
    // Two rows of noise 801 bytes long, then the same two again: the copies
    // reach 1,602 bytes back, beyond a 512-byte window, which zlib refuses.
    const std::string wideRows = filteredRows(noisePixels(200, 2, 4, 9), 800, 4, {0});
    const std::string wideHeader = pngHeader(200, 4, 8, 6);
    // cinfo 1 declares a 2^9 = 512-byte window.
    const std::string farBack = withZlibWindow(zlibStream(wideRows + wideRows), 1);
    std::string lyingLength = good;
    // The signature takes 8 bytes and the IHDR chunk 25 (length, type, 13 data bytes, CRC). So
    // offset 36 is the low byte of the big-endian IDAT length.
    lyingLength[8 + 25 + 3] += 40; // the IDAT length, beyond the file

    struct Case {
        const char* name;
        std::string png;
        bool accepted;
        // whole defaults to false, so isWholePNG must refuse every case that does not list true.
        bool whole = false; // kept as its bytes where a PNG passes through
    };
    // "\x78\xBB" is a zlib header with a 32 KiB window, the FDICT bit set and a valid check.
    // header.substr(8, 10) keeps width, height, bit depth and colour type and then sets
    // compression method 1 with filter and interlace 0. A cinfo of 7 declares the full 32 KiB
    // window.
    const Case cases[] = {
        {"sound", good, true, true},
        // libpng stops reading where the image data ends, and keeps going past damage
        // in chunks that only describe the picture.
        {"a bad CRC on a text chunk",
         pngFile({header, pngChunk("tEXt", std::string("a\0b", 3), 1), data, end}), true},
        {"a bad CRC on IEND", pngFile({header, data, pngChunk("IEND", "", 1)}), true},
        {"no IEND", pngFile({header, data}), true},
        {"bytes after IEND", good + "trailing", true},
        {"an unknown critical chunk after the data", pngFile({header, data, pngChunk("ABCD", "x"), end}),
         true},
        {"bytes after the zlib stream",
         pngFile({header, pngChunk("IDAT", stream + std::string(4, '\0')), end}), true},
        {"more rows than the header says", pngFile({header, pngChunk("IDAT", zlibStream(rows + rows)), end}),
         true},
        {"the data in several chunks, some empty",
         pngFile({header, pngChunk("IDAT", ""), pngChunk("IDAT", stream.substr(0, 9)), pngChunk("IDAT", ""),
                  pngChunk("IDAT", stream.substr(9)), end}),
         true, true},
        {"an unknown ancillary chunk", pngFile({header, pngChunk("prVt", "anything"), data, end}), true,
         true},
        {"a bad CRC on the data", pngFile({header, pngChunk("IDAT", stream, 1), end}), false},
        {"a bad CRC on the header", pngFile({pngChunk("IHDR", header.substr(8, 13), 1), data, end}), false},
        {"a bad zlib checksum", pngFile({header, pngChunk("IDAT", badChecksum), end}), false},
        {"the stream cut before its checksum",
         pngFile({header, pngChunk("IDAT", stream.substr(0, stream.size() - 4)), end}), false},
        {"one byte too few",
         pngFile({header, pngChunk("IDAT", zlibStream(rows.substr(0, rows.size() - 1))), end}), false},
        {"an invalid filter type", pngFile({header, pngChunk("IDAT", zlibStream(badFilter)), end}), false},
        {"a chunk between two data chunks",
         pngFile({header, pngChunk("IDAT", stream.substr(0, 9)), pngChunk("tEXt", std::string("a\0b", 3)),
                  pngChunk("IDAT", stream.substr(9)), end}),
         false},
        {"an unknown critical chunk before the data", pngFile({header, pngChunk("ABCD", "x"), data, end}),
         false},
        {"no data", pngFile({header, end}), false},
        {"a chunk length beyond the file", lyingLength, false},
        {"a chunk length of 2^31", pngFile({header}) + bigEndian32(0x80000000u) + "tEXt" + data + end, false},
        {"cut inside the data", good.substr(0, good.size() - 30), false},
        {"a zlib window smaller than the distances used",
         pngFile({wideHeader, pngChunk("IDAT", farBack), end}), false},
        {"the same stream declaring the whole window",
         pngFile({wideHeader, pngChunk("IDAT", withZlibWindow(farBack, 7)), end}), true, true},
        {"a small zlib window that the distances keep to",
         pngFile({header, pngChunk("IDAT", withZlibWindow(stream, 1)), end}), true, true},
        {"a zlib stream asking for a dictionary",
         pngFile({header, pngChunk("IDAT", std::string("\x78\xBB", 2) + stream.substr(2)), end}), false},
        {"a compression method other than 0",
         pngFile({pngChunk("IHDR", header.substr(8, 10) + "\x01\x00\x00"), data, end}), false},
        {"bit depth 4 with RGBA", pngFile({pngHeader(width, height, 4, 6), data, end}), false},
        {"interlacing method 2", pngFile({pngHeader(width, height, 8, 6, 2), data, end}), false},
        {"a header larger than the cap", pngWithHeader(16385, 16), false},
        {"a file far too small for its header", pngWithHeader(8192, 8192), false},
        {"nothing but the signature", pngFile({}), false},
    };
    // Each case also goes through expectReadersAgree, so both readers must match libpng's verdict
    // and error text, and isWholePNG must give exactly the whole flag.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageReading reading = expectReadersAgree(c.png);
        EXPECT_EQ(reading.accepted(), c.accepted) << reading.error;
        EXPECT_EQ(image::isWholePNG(c.png), c.whole);
    }
}

TEST(PNGReading, TheCheckKnowsTheDataSizeOfEveryLayout) {
    // Image data of exactly the size each layout needs (all rows unfiltered),
    // and the same with one byte less and one row's filter type invalid.
    struct Case {
        const char* name;
        uint32_t width, height;
        uint8_t bitDepth, colourType, interlace;
    };
    const Case cases[] = {
        {"1-bit grey, interlaced", 13, 7, 1, 0, 1},
        {"2-bit grey", 9, 3, 2, 0, 0},
        {"16-bit RGBA, interlaced", 3, 9, 16, 6, 1},
        {"8-bit grey and alpha, interlaced, one pixel", 1, 1, 8, 4, 1},
        {"8-bit RGB, interlaced, a single column", 1, 10, 8, 2, 1},
        {"16-bit grey, a single row", 17, 1, 16, 0, 0},
    };
    // kWhole makes a non-interlaced image one pass that starts at 0,0 with step 1, so the same
    // loop serves both layouts.
    static constexpr uint32_t kWhole[4] = {0, 0, 1, 1};
    // Each Adam7 pass is x start, y start, x step and y step, as the PNG standard defines them.
    static constexpr uint32_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Colour type 6 is RGBA, 2 is RGB and 4 is grey with alpha. The remaining grey cases have
        // one channel.
        const int channels = c.colourType == 6 ? 4 : c.colourType == 2 ? 3 : c.colourType == 4 ? 2 : 1;
        std::string rows;
        for (int pass = 0; pass < (c.interlace ? 7 : 1); ++pass) {
            const uint32_t* p = c.interlace ? kAdam7[pass] : kWhole;
            // A pass with no pixels, as on narrow or short images, adds no rows, not even filter
            // bytes.
            if (c.width <= p[0] || c.height <= p[1]) continue;
            // Ceiling division counts the pass's columns. For 13 pixels wide in pass 0, (13 - 0 +
            // 8 - 1) / 8 = 2, the columns at 0 and 8.
            const uint64_t columns = (c.width - p[0] + p[2] - 1) / p[2];
            const uint64_t count = (c.height - p[1] + p[3] - 1) / p[3];
            // Rows are packed to whole bytes: those 2 columns of 1-bit grey take (2*1*1 + 7) / 8 =
            // 1 byte.
            const size_t rowBytes = (columns * channels * c.bitDepth + 7) / 8;
            // Each row is filter type 0 followed by its bytes, so the data is exactly the size the
            // layout needs.
            for (uint64_t row = 0; row < count; ++row)
                rows += std::string(1, '\0') + std::string(rowBytes, '\x5A');
        }
        const std::string header = pngHeader(c.width, c.height, c.bitDepth, c.colourType, c.interlace);
        auto file = [&](const std::string& data) {
            return pngFile({header, pngChunk("IDAT", zlibStream(data)), pngChunk("IEND", "")});
        };
        EXPECT_TRUE(expectReadersAgree(file(rows)).accepted());
        image::InflateBuffer buffer;
        // A whole verdict shows that the check settled the layout itself instead of leaving it to
        // libpng, which is what the failure message names.
        EXPECT_EQ(image::directlyCheckedWhole(file(rows), buffer), image::DirectVerdict::whole)
            << "left to libpng";
        // Data one byte short must be refused by every reader.
        EXPECT_FALSE(expectReadersAgree(file(rows.substr(0, rows.size() - 1))).accepted());
        std::string badFilter = rows;
        // Index 0 is the first row's filter byte, and 7 is out of range.
        badFilter[0] = 7;
        EXPECT_FALSE(expectReadersAgree(file(badFilter)).accepted());
    }
}

// The check inflates through a window of a few dozen KiB: on image data many
// windows long, damaged anywhere, its verdict is zlib's, with every row's filter
// type looked at wherever the row begins.
TEST(PNGReading, TheCheckOfLongImageDataAgreesWithZlibWhereverItIsDamaged) {
    struct Case {
        const char* name;
        uint32_t width, height;
        uint8_t bitDepth, colourType, interlace;
    };
    const Case cases[] = {
        {"8-bit RGBA", 181, 157, 8, 6, 0},
        {"16-bit RGB, interlaced", 151, 131, 16, 2, 1},
    };
    static constexpr uint32_t kWhole[4] = {0, 0, 1, 1};
    static constexpr uint32_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    // One generator serves both cases and all trials, so the damaged bits are the same on every
    // run.
    std::mt19937 random(21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only colour types 6 and 2 appear here, so channels is 4 or 3.
        const int channels = c.colourType == 6 ? 4 : 3;
        std::string rows;
        std::vector<size_t> rowStarts;
        for (int pass = 0; pass < (c.interlace ? 7 : 1); ++pass) {
            const uint32_t* p = c.interlace ? kAdam7[pass] : kWhole;
            const uint64_t columns = (c.width - p[0] + p[2] - 1) / p[2];
            const uint64_t count = (c.height - p[1] + p[3] - 1) / p[3];
            const size_t rowBytes = (columns * channels * c.bitDepth + 7) / 8;
            // Rows where row % 3 is 0 hold (i/16)*7, runs of 16 equal bytes that deflate as long
            // matches. Other rows are random and give literals.
            for (uint64_t row = 0; row < count; ++row) {
                // Row start offsets are kept so the reference can check each filter byte after
                // inflating.
                rowStarts.push_back(rows.size());
                // row % 5 cycles through all five valid filter types.
                rows += static_cast<char>(row % 5);
                // Runs (long matches) and noise (literals) in turn.
                for (size_t i = 0; i < rowBytes; ++i)
                    rows += static_cast<char>(row % 3 ? random() : (i / 16) * 7);
            }
        }
        // Data longer than one span plus the history makes the check go through several windows,
        // so damage can land far from the start.
        ASSERT_GT(rows.size(), image::kInflateSpanBytes + image::kInflateHistoryBytes);
        // The reference: zlib inflates the stream to exactly the rows' size, and
        // every row begins with a filter type of at most 4.
        auto zlibVerdict = [&](const std::string& stream) {
            // out holds exactly rows.size() bytes. A stream that inflates to more then fails with
            // a buffer error, and one that inflates to less fails the produced test.
            std::string out(rows.size(), '\0');
            uLongf produced = static_cast<uLongf>(out.size());
            uLong taken = static_cast<uLong>(stream.size());
            // taken must equal the stream size, so bytes left over after the stream's end also
            // count as damage.
            if (uncompress2(reinterpret_cast<Bytef*>(out.data()), &produced,
                            reinterpret_cast<const Bytef*>(stream.data()), &taken) != Z_OK ||
                produced != rows.size() || taken != stream.size())
                return image::DirectVerdict::notWhole;
            for (size_t start : rowStarts) {
                if (static_cast<uint8_t>(out[start]) > 4) return image::DirectVerdict::notWhole;
            }
            return image::DirectVerdict::whole;
        };
        const std::string header = pngHeader(c.width, c.height, c.bitDepth, c.colourType, c.interlace);
        auto file = [&](const std::string& stream) {
            return pngFile({header, pngChunk("IDAT", stream), pngChunk("IEND", "")});
        };
        image::InflateBuffer buffer;
        const std::string stream = zlibStream(rows);
        EXPECT_EQ(image::directlyCheckedWhole(file(stream), buffer), image::DirectVerdict::whole);
        // The last row's filter type out of range.
        std::string lastBad = rows;
        // Only the final row's filter byte is wrong, which checks that the check reads rows to the
        // very end of the data.
        lastBad[rowStarts.back()] = 5;
        EXPECT_EQ(image::directlyCheckedWhole(file(zlibStream(lastBad)), buffer),
                  image::DirectVerdict::notWhole);
        for (int trial = 0; trial < 300; ++trial) {
            std::string damaged = stream;
            // Past the header, whose window size sends the file elsewhere.
            const size_t bit = 16 + random() % ((damaged.size() - 2) * 8);
            damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
            // The verdict must match zlib's on every trial, and the printed bit number lets a
            // failure be reproduced.
            ASSERT_EQ(image::directlyCheckedWhole(file(damaged), buffer), zlibVerdict(damaged))
                << "bit " << bit << " flipped";
        }
    }
}

TEST(PNGReading, InterlacedFilesOfEveryDepthAndColourTypeGiveTheirTwinsPixels) {
    struct Kind {
        int colourType;
        std::vector<int> depths;
    };
    // Each colour type comes with the bit depths PNG allows for it: grey any of 1 to 16, palette
    // up to 8, and the rest 8 or 16.
    const Kind kinds[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    const std::pair<uint32_t, uint32_t> sizes[] = {{13, 11}, {5, 1}, {1, 9}, {33, 17}};
    for (const Kind& kind : kinds) {
        for (int depth : kind.depths) {
            for (const auto& [width, height] : sizes) {
                // Each shape is tried without gAMA and with gamma 1.0, so the interlaced path is
                // checked with and without a gamma step.
                for (const std::optional<double> gamma :
                     {std::optional<double>(), std::optional<double>(1.0)}) {
                    SCOPED_TRACE("colour type " + std::to_string(kind.colourType) + ", " +
                                 std::to_string(depth) + " bits, " + std::to_string(width) + " x " +
                                 std::to_string(height) + (gamma ? ", gamma 1.0" : ""));
                    PNGPicture picture = patternPNGPicture(width, height, depth, kind.colourType);
                    picture.fileGamma = gamma;
                    const std::string plain = libpngFile(picture);
                    picture.interlaced = true;
                    const std::string interlaced = libpngFile(picture);
                    // Guards that the interlaced flag really changed the file; otherwise the
                    // comparison would test nothing.
                    ASSERT_NE(plain, interlaced);
                    // The non-interlaced twin gives the expected bitmap, and the interlaced file
                    // must put every pixel in the same place.
                    const Bitmap expected = image::decodePNG(plain);
                    const Bitmap decoded = image::decodePNG(interlaced);
                    EXPECT_EQ(decoded.width, expected.width);
                    EXPECT_TRUE(decoded.pixels == expected.pixels) << "pixels out of place";
                }
            }
        }
    }
}

TEST(PNGReading, UntaggedSixteenBitSamplesAreTakenAsTheyAre) {
    // Mid-grey stays mid-grey: 0x8080 is 128, not the 186 of linear light.
    PNGPicture grey = patternPNGPicture(1, 1, 16, 0);
    // One 16-bit grey sample, read as opaque RGBA, since grey has no alpha.
    grey.samples = {0x8080};
    EXPECT_EQ(image::decodePNG(libpngFile(grey)).pixels, (std::vector<uint8_t>{128, 128, 128, 255}));
    for (int colourType : {0, 2, 4, 6}) {
        SCOPED_TRACE("colour type " + std::to_string(colourType));
        PNGPicture wide = patternPNGPicture(21, 13, 16, colourType);
        // Colour types 4 and 6 carry alpha.
        const bool alpha = colourType == 4 || colourType == 6;
        // With alpha, samples that scale exactly, so that premultiplying adds no rounding of its own.
        if (alpha) {
            // (sample >> 8) * 257 copies the high byte into the low: 0x8080 stays 0x8080 =
            // 128*257, and 0x12FF becomes 0x1212. Each sample is then exactly its 8-bit value
            // times 257.
            for (uint16_t& sample : wide.samples)
                sample = static_cast<uint16_t>((sample >> 8) * 257);
        }
        // The same picture written at 8 bits gives the bytes to compare against.
        const PNGPicture narrow = eightBitEdition(wide);
        const Bitmap sixteen = image::decodePNG(libpngFile(wide));
        const Bitmap eight = image::decodePNG(libpngFile(narrow));
        ASSERT_EQ(sixteen.pixels.size(), eight.pixels.size());
        // worst holds the largest difference in any byte. Without alpha a difference of 1 is
        // allowed for rounding, and with alpha none is.
        int worst = 0;
        // The uint8_t bytes promote to int before subtracting, so a negative difference reaches
        // std::abs intact.
        for (size_t i = 0; i < eight.pixels.size(); ++i)
            worst = std::max(worst, std::abs(sixteen.pixels[i] - eight.pixels[i]));
        EXPECT_LE(worst, alpha ? 0 : 1) << "the 8-bit edition of the same picture";
        // An sRGB chunk says what untagged samples are taken to be.
        PNGPicture tagged = wide;
        // An sRGB chunk must give the same pixels as the untagged file.
        tagged.sRGB = true;
        EXPECT_TRUE(image::decodePNG(libpngFile(tagged)).pixels == sixteen.pixels);
        // A chunk that says the samples are linear light is still honoured.
        PNGPicture linear = wide;
        // A file gamma of 1.0 must change the output.
        linear.fileGamma = 1.0;
        EXPECT_FALSE(image::decodePNG(libpngFile(linear)).pixels == sixteen.pixels);
    }
}

} // namespace
} // namespace mivora::testing
