// Deflate data read as zlib reads it, through a small window: the same verdict
// as zlib on every stream (those libdeflate reads and zlib refuses included),
// the same bytes, and as much of the data taken.
#include "platform/image/deflate_conformance.h"
#include "platform/image/png.h"
#include "platform/image/zlib_stream.h"
#include "support/icns_writer.h"
#include "support/zlib_inflation.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <optional>
#include <random>
#include <vector>
#include <zlib.h>

namespace mivora::testing {
namespace {

// Deflate bits, least significant first; Huffman codes most significant bit first.
class Bits {
public:
    Bits& put(uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1);
        return *this;
    }
    Bits& code(uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i)
            bit((value >> i) & 1);
        return *this;
    }
    std::string bytes() const { return out_; }

private:
    void bit(uint32_t b) {
        if (used_ % 8 == 0) out_.push_back('\0');
        out_.back() = static_cast<char>(out_.back() | (b << (used_ % 8)));
        ++used_;
    }
    std::string out_;
    size_t used_ = 0;
};

bool libdeflateReads(const std::string& data) {
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    std::vector<char> out(1 << 20);
    size_t produced = 0;
    const auto result = libdeflate_deflate_decompress(decompressor, data.data(), data.size(), out.data(),
                                                      out.size(), &produced);
    libdeflate_free_decompressor(decompressor);
    return result == LIBDEFLATE_SUCCESS;
}

bool zlibReads(const std::string& data) {
    return zlibInflate(data).has_value();
}

// Collects what the window hands out, and may stop after some spans.
class Collected final : public image::InflatedBytes {
public:
    bool take(const uint8_t* span, size_t count) override {
        if (spans == stopAfter) return false;
        ++spans;
        bytes.append(reinterpret_cast<const char*>(span), count);
        return true;
    }
    std::string bytes;
    size_t spans = 0;
    size_t stopAfter = SIZE_MAX;
};

std::optional<Inflated> ours(const std::string& data, uint64_t limit = 1 << 20) {
    std::vector<uint8_t> window(image::kInflateWindowBytes);
    Collected collected;
    const std::optional<size_t> taken = image::inflateConformingly(data, limit, collected, window.data());
    if (!taken) return std::nullopt;
    return Inflated{collected.bytes, *taken};
}

bool conforming(const std::string& data) {
    return ours(data).has_value();
}

// A block of codes of its own holding the literal 'a' (code 0), the lengths
// given and the end of block: the code-length code gives lengths 0, 1 and 2 and
// runs of zeros (symbol 18) two bits each. `literalLengths` are the lengths of
// the symbols from 256 on (256 itself first); `distanceLengths` those of the
// distance symbols.
Bits dynamicBlock(const std::vector<uint8_t>& literalLengths, const std::vector<uint8_t>& distanceLengths) {
    std::vector<uint8_t> all(256, 0);
    all['a'] = 1;
    all.insert(all.end(), literalLengths.begin(), literalLengths.end());
    const size_t literals = all.size();
    all.insert(all.end(), distanceLengths.begin(), distanceLengths.end());
    Bits bits;
    bits.put(1, 1).put(2, 2);
    bits.put(static_cast<uint32_t>(literals - 257), 5)
        .put(static_cast<uint32_t>(distanceLengths.size() - 1), 5);
    // Code-length code lengths in their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1: 18, 0, 2, 1 get 2.
    const uint8_t order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    bits.put(static_cast<uint32_t>(std::size(order) - 4), 4);
    for (uint8_t symbol : order)
        bits.put(symbol == 18 || symbol == 0 || symbol == 1 || symbol == 2 ? 2 : 0, 3);
    // Canonical codes: 0 -> 00, 1 -> 01, 2 -> 10, 18 -> 11.
    for (size_t i = 0; i < all.size();) {
        size_t run = 0;
        while (i + run < all.size() && all[i + run] == 0 && run < 138)
            ++run;
        if (run >= 11) {
            bits.code(3, 2).put(static_cast<uint32_t>(run - 11), 7);
            i += run;
            continue;
        }
        bits.code(all[i], 2);
        ++i;
    }
    return bits;
}

TEST(DeflateConformance, TellsTheStreamsOnlyLibdeflateReadsFromTheOthers) {
    std::mt19937 random(5);
    std::string noise(70000, '\0'), text;
    for (char& c : noise)
        c = static_cast<char>(random());
    for (int i = 0; i < 3000; ++i)
        text += "icon " + std::to_string(i % 97) + " ";
    auto zlibDeflate = [](const std::string& raw, int level) {
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        std::string out(size, '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), level);
        return out.substr(2, size - 6);
    };
    auto oursDeflate = [](const std::string& raw) {
        const std::string stream =
            image::zlibCompress(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
        return stream.substr(2, stream.size() - 6);
    };
    // 'a' then a match of three at distance 1, its distance symbol written as "1".
    Bits singleDistanceOne = dynamicBlock({2, 2}, {1});
    singleDistanceOne.code(0, 1).code(3, 2).code(1, 1).code(2, 2);
    Bits singleDistanceZero = dynamicBlock({2, 2}, {1});
    singleDistanceZero.code(0, 1).code(3, 2).code(0, 1).code(2, 2);
    Bits emptyDistances = dynamicBlock({2, 2}, {0});
    emptyDistances.code(0, 1).code(3, 2).code(0, 1).code(2, 2);
    // 287 length symbols announced: 256 and the reserved 286 hold the two-bit codes.
    std::vector<uint8_t> wide(31, 0);
    wide[0] = 2;
    wide[30] = 2;
    Bits tooManyLiterals = dynamicBlock(wide, {0});
    tooManyLiterals.code(0, 1).code(2, 2);
    // Fixed codes: 'a' (0x30 + 0x61, eight bits), then a reserved symbol, then the end (seven zero bits).
    Bits reservedLength;
    reservedLength.put(1, 1).put(1, 2).code(0x91, 8).code(0xC6, 8).code(0, 5).code(0, 7);
    // 40,000 stored bytes, then a match of three at the reserved distance symbol 30 (14 extra bits of 0).
    Bits stored;
    stored.put(0, 1).put(0, 2);
    std::string farBack = stored.bytes() + std::string("\x40\x9C\xBF\x63", 4) + std::string(40000, 'x');
    Bits reservedDistance;
    reservedDistance.put(1, 1).put(1, 2).code(1, 7).code(30, 5).put(0, 14).code(0, 7);
    farBack += reservedDistance.bytes();

    struct Case {
        const char* name;
        std::string data;
        bool conforming;
    };
    const Case cases[] = {
        {"zlib, stored", zlibDeflate(noise, 0), true},
        {"zlib, fastest", zlibDeflate(text, 1), true},
        {"zlib, best", zlibDeflate(text + noise.substr(0, 5000), 9), true},
        {"ours", oursDeflate(text + noise), true},
        {"a one-symbol distance code read as 0", singleDistanceZero.bytes(), true},
        {"a one-symbol distance code read as 1", singleDistanceOne.bytes(), false},
        {"a distance from an empty distance code", emptyDistances.bytes(), false},
        {"287 length symbols announced", tooManyLiterals.bytes(), false},
        {"the reserved length symbol 286", reservedLength.bytes(), false},
        {"the reserved distance symbol 30", farBack, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(libdeflateReads(c.data));
        EXPECT_EQ(zlibReads(c.data), c.conforming);
        EXPECT_EQ(ours(c.data), zlibInflate(c.data));
        EXPECT_EQ(conforming(c.data), c.conforming);
    }
    // And what no reader takes: cut short, or not deflate at all.
    const std::string good = zlibDeflate(text, 9);
    EXPECT_FALSE(conforming(good.substr(0, good.size() / 2)));
    EXPECT_FALSE(conforming(""));
    EXPECT_FALSE(conforming(std::string(8, '\xFF')));
}

// Against zlib itself, on streams cut at every length and with bits flipped:
// the same verdict, the same bytes, as much of the data taken.
TEST(DeflateConformance, AgreesWithZlibOnCutAndDamagedStreams) {
    std::mt19937 random(11);
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "icon " + std::to_string(i % 37) + (i % 5 ? " light " : " dark ");
    std::string noise(3000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random() % 16);
    auto deflated = [](const std::string& raw, int level, int strategy) {
        z_stream stream{};
        deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy);
        std::string out(deflateBound(&stream, static_cast<uLong>(raw.size())), '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
        stream.avail_in = static_cast<uInt>(raw.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FINISH);
        out.resize(stream.total_out);
        deflateEnd(&stream);
        return out;
    };
    struct Case {
        const char* name;
        std::string data;
    };
    const Case cases[] = {
        {"fixed codes", deflated(text, 6, Z_FIXED)},
        {"codes of its own", deflated(text + noise, 9, Z_DEFAULT_STRATEGY)},
        {"literals only", deflated(noise, 6, Z_HUFFMAN_ONLY)},
        {"stored", deflated(noise.substr(0, 500), 0, Z_DEFAULT_STRATEGY)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t length = 0; length <= c.data.size(); ++length) {
            const std::string cut = c.data.substr(0, length);
            ASSERT_EQ(ours(cut), zlibInflate(cut)) << "cut to " << length;
        }
        for (int trial = 0; trial < 2000; ++trial) {
            std::string damaged = c.data;
            const size_t bit = random() % (damaged.size() * 8);
            damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
            ASSERT_EQ(ours(damaged), zlibInflate(damaged)) << "bit " << bit << " flipped";
        }
    }
}

// Outputs many times the window: every byte handed out once, in order, distances
// reaching back across the spans handed out, stored blocks longer than a span.
TEST(DeflateConformance, LongOutputsComeThroughTheWindowAsZlibGivesThem) {
    std::mt19937 random(3);
    std::string raw;
    for (int i = 0; raw.size() < 400000; ++i) {
        raw += "row " + std::to_string(i % 251) + " ";
        if (i % 7 == 0) raw += std::string(random() % 300, static_cast<char>('a' + i % 26));
        if (i % 13 == 0)
            for (int k = 0; k < 200; ++k)
                raw += static_cast<char>(random());
    }
    auto deflated = [&](int level, int strategy) {
        z_stream stream{};
        deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy);
        std::string out(deflateBound(&stream, static_cast<uLong>(raw.size())), '\0');
        stream.next_in = reinterpret_cast<Bytef*>(raw.data());
        stream.avail_in = static_cast<uInt>(raw.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FINISH);
        out.resize(stream.total_out);
        deflateEnd(&stream);
        return out + "after the end";
    };
    struct Case {
        const char* name;
        std::string data;
    };
    const Case cases[] = {
        {"stored", deflated(0, Z_DEFAULT_STRATEGY)}, {"fastest", deflated(1, Z_DEFAULT_STRATEGY)},
        {"best", deflated(9, Z_DEFAULT_STRATEGY)},   {"runs", deflated(6, Z_RLE)},
        {"fixed codes", deflated(6, Z_FIXED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Inflated> reference = zlibInflate(c.data, raw.size());
        ASSERT_TRUE(reference && reference->bytes == raw);
        EXPECT_EQ(ours(c.data, raw.size()), reference);
        EXPECT_EQ(ours(c.data, raw.size() - 1), std::nullopt) << "one byte over the limit";
        // A sink that stops ends the inflating.
        std::vector<uint8_t> window(image::kInflateWindowBytes);
        Collected stopping;
        stopping.stopAfter = 2;
        EXPECT_EQ(image::inflateConformingly(c.data, raw.size(), stopping, window.data()), std::nullopt);
        EXPECT_EQ(stopping.bytes, raw.substr(0, stopping.bytes.size()));
    }
    // A match before any byte has come out reaches back before the first byte.
    Bits tooFar;
    tooFar.put(1, 1).put(1, 2).code(1, 7).code(0, 5).code(0, 7);
    EXPECT_FALSE(zlibReads(tooFar.bytes()));
    EXPECT_FALSE(conforming(tooFar.bytes()));
}

// The zlib wrapper: header, checksum, exact size and nothing after the stream,
// as zlib reads it to exactly that size.
TEST(DeflateConformance, ZlibStreamsReadExactlyAsZlibReadsThem) {
    std::string raw;
    for (int i = 0; i < 30000; ++i)
        raw += static_cast<char>("icon"[i % 4] + i / 1000);
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string good(size, '\0');
    compress2(reinterpret_cast<Bytef*>(good.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 6);
    good.resize(size);
    auto with = [&](size_t at, char byte) {
        std::string changed = good;
        changed[at] = byte;
        return changed;
    };
    // A header for the same data with FDICT set, its check bits made right again.
    std::string dictionary = good;
    const unsigned levelAndDictionary = (static_cast<uint8_t>(good[1]) & 0xC0u) | 0x20u;
    dictionary[1] =
        static_cast<char>(levelAndDictionary + (31 - (0x78 * 256 + levelAndDictionary) % 31) % 31);
    struct Case {
        const char* name;
        std::string stream;
        uint64_t size;
        bool reads;
    };
    const Case cases[] = {
        {"whole", good, raw.size(), true},
        {"one byte more announced", good, raw.size() + 1, false},
        {"one byte fewer announced", good, raw.size() - 1, false},
        {"a byte after the checksum", good + "x", raw.size(), false},
        {"the checksum cut short", good.substr(0, good.size() - 1), raw.size(), false},
        {"a wrong checksum", with(good.size() - 1, static_cast<char>(good.back() ^ 1)), raw.size(), false},
        {"wrong check bits", with(1, static_cast<char>(good[1] ^ 1)), raw.size(), false},
        {"not deflate", with(0, 0x77), raw.size(), false},
        {"a preset dictionary", dictionary, raw.size(), false},
        {"header only", good.substr(0, 2), raw.size(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        z_stream stream{};
        inflateInit2(&stream, 15);
        std::string out(c.size, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(c.stream.data()));
        stream.avail_in = static_cast<uInt>(c.stream.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        const bool zlib = inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.total_out == c.size &&
                          stream.total_in == c.stream.size();
        inflateEnd(&stream);
        EXPECT_EQ(zlib, c.reads);
        std::vector<uint8_t> window(image::kInflateWindowBytes);
        Collected collected;
        EXPECT_EQ(image::zlibStreamReadsExactly(c.stream, c.size, collected, window.data()), c.reads);
        if (c.reads) {
            EXPECT_EQ(collected.bytes, raw);
        }
    }
}

TEST(DeflateConformance, APNGWhoseDataOnlyLibdeflateReadsDecodesButIsNotWhole) {
    // One RGBA pixel of 'a' bytes: the row's filter byte in a stored block,
    // then 'a' and a match of three at distance 1 whose distance is written "1".
    Bits stored;
    stored.put(0, 1).put(0, 2).put(0, 5).put(1, 16).put(0xFFFE, 16).put(0, 8);
    Bits samples = dynamicBlock({2, 2}, {1});
    samples.code(0, 1).code(3, 2).code(1, 1).code(2, 2);
    const std::string raw("\0aaaa", 5);
    const uint32_t adler = static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(raw.data()), 5));
    const std::string stream = "\x78\x01" + stored.bytes() + samples.bytes() + bigEndian32(adler);
    const std::string png = pngFile({pngHeader(1, 1, 8, 6), pngChunk("IDAT", stream), pngChunk("IEND", "")});
    const image::Bitmap bitmap = image::decodePNG(png);
    EXPECT_EQ(bitmap.pixels, (std::vector<uint8_t>{37, 37, 37, 0x61})); // premultiplied
    EXPECT_FALSE(image::isWholePNG(png));
    EXPECT_THROW(image::decodePNGThroughLibpng(png), image::ImageError) << "zlib refuses it";
}

} // namespace
} // namespace mivora::testing
