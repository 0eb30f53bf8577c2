// Deflate data read as zlib reads it. libdeflate, which inflates the pixels of
// the direct PNG reader, also reads a few things the format reserves; a PNG kept
// as its bytes must read in every reader, so its image data is read here, by
// zlib's rules. The bytes come out a span at a time through a small window:
// a check needs each byte once, in order, never the whole output at once (whose
// fresh pages cost more than inflating into them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mivora::image {

// Receives inflated bytes in order, a span at a time; false stops the inflating.
class InflatedBytes {
public:
    virtual bool take(const uint8_t* bytes, size_t count) = 0;

protected:
    ~InflatedBytes() = default;
};

// The memory one inflating works in: the 32 KiB that a distance may reach back
// over, the span being filled, and room for one symbol's bytes beyond it.
constexpr size_t kInflateHistoryBytes = size_t{32} << 10;
constexpr size_t kInflateSpanBytes = size_t{64} << 10;
constexpr size_t kInflateWindowBytes = kInflateHistoryBytes + kInflateSpanBytes + 512;

// Inflates deflate data (the blocks after a zlib header; what follows the final
// block is not looked at), handing every byte to `sink`. Returns how many bytes
// of `data` the blocks took (the last one counted whole); nothing when zlib
// refuses the data, when the output would pass `limit` bytes, or when `sink`
// stops. zlib refuses a block header announcing more than 286 length or 30
// distance symbols, a reserved symbol (286, 287; distance 30, 31) in a block of
// fixed codes, a code-length code that is not complete, a length or distance code
// that is neither complete nor a single one-bit code ("0"; the unused "1" is read
// as an error), a distance asked of an empty distance code or reaching back before
// the first byte, a repeat with no length before it or beyond the symbols, a
// missing end-of-block code, a stored block whose length and its complement
// disagree, and data that ends early or is not deflate at all. `window` holds
// kInflateWindowBytes.
std::optional<size_t> inflateConformingly(std::string_view data, uint64_t limit, InflatedBytes& sink,
                                          uint8_t* window);

// Whether zlib reads the zlib stream (header, deflate data, Adler-32) to exactly
// `size` bytes, ending where `stream` ends, with every span of the output
// accepted by `sink`. The header must name deflate with the 32 KiB window and no
// preset dictionary: zlib holds the distances of a smaller window to it, which
// this reading does not.
bool zlibStreamReadsExactly(std::string_view stream, uint64_t size, InflatedBytes& sink, uint8_t* window);

} // namespace mivora::image
