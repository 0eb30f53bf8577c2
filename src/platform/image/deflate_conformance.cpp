#include "platform/image/deflate_conformance.h"

#include "platform/image/byte_order.h"
#include "platform/image/deflate_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <libdeflate.h>

namespace mivora::image {

namespace {

using namespace deflate;

constexpr int kMaxCodeLength = 15;
// Codes of up to this many bits are read in one table look-up: nearly every
// symbol of real image data (longer codes belong to rare symbols).
constexpr int kFastBits = 11;
// As a block of fixed codes has them, the two reserved ones of each included.
constexpr int kFixedLiteralLengthSymbols = 288;
constexpr int kFixedDistanceSymbols = 32;

// Bits from the least significant end of each byte, as deflate packs them.
// Symbols are read after one refill() and may run past the data's end into
// zero bits: overrun() then tells that the data ended early.
class BitReader {
public:
    explicit BitReader(std::string_view data)
        : next_(reinterpret_cast<const uint8_t*>(data.data())), end_(next_ + data.size()) {}

    // At least `count` (at most 32) bits buffered; false when the data ends first.
    bool need(int count) {
        while (count_ < count) {
            if (next_ == end_) return false;
            bits_ |= uint64_t{*next_++} << count_;
            count_ += 8;
        }
        return true;
    }
    // At least 56 bits buffered, or every bit left: enough for a length, a
    // distance and their extra bits (48 at most). Eight bytes at a time where
    // eight are left; the bits above the count are then those of the bytes
    // still ahead, so that or-ing them in again changes nothing.
    void refill() {
        if (count_ < 0) return;
        if (end_ - next_ >= 8) {
            bits_ |= littleEndianWord<uint64_t>(next_) << count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ < 56 && next_ != end_) {
            bits_ |= uint64_t{*next_++} << count_;
            count_ += 8;
        }
    }
    bool overrun() const { return count_ < 0; }
    // Bits of the data still buffered (after refill(), more may lie beyond).
    int buffered() const { return count_; }
    uint32_t peek(int count) const { return static_cast<uint32_t>(bits_ & ((uint64_t{1} << count) - 1)); }
    void drop(int count) {
        bits_ >>= count;
        count_ -= count;
    }
    // `count` bits after need(count) or refill().
    uint32_t take(int count) {
        const uint32_t value = peek(count);
        drop(count);
        return value;
    }
    bool read(int count, uint32_t& value) {
        if (!need(count)) return false;
        value = take(count);
        return true;
    }
    void alignToByte() { drop(count_ % 8); }
    // Hands `count` whole bytes (after alignToByte) to `out`; false when fewer
    // are left or the window refuses them.
    template <typename Out> bool copyBytes(size_t count, Out& out) {
        while (count > 0 && count_ >= 8) {
            if (!out.makeRoom()) return false;
            out.literal(static_cast<uint8_t>(take(8)));
            --count;
        }
        if (count == 0) return true;
        if (count > static_cast<size_t>(end_ - next_)) return false;
        // Nothing is buffered now; bits of bytes copied must not be or-ed into later ones.
        bits_ = 0;
        const uint8_t* from = next_;
        next_ += count;
        return out.bytes(from, count);
    }
    // How many bytes have been read, the one partly read counted whole.
    size_t bytesRead(const uint8_t* start) const {
        return static_cast<size_t>(next_ - start) - static_cast<size_t>(count_ / 8);
    }

private:
    const uint8_t* next_;
    const uint8_t* end_;
    uint64_t bits_ = 0;
    int count_ = 0;
};

// A canonical Huffman code: the counts of each length, the symbols in code
// order, and a table for codes of up to kFastBits bits, as they arrive.
struct Code {
    std::array<uint16_t, kMaxCodeLength + 1> count{};
    std::array<uint16_t, kFixedLiteralLengthSymbols> symbols{};
    std::array<uint16_t, 1 << kFastBits> fast{}; // (symbol << 4) | length; 0: look further

    enum class Shape { complete, single, empty, invalid };

    // zlib's rules: over-subscribed lengths are invalid; a code with unused
    // codewords is valid only as one codeword of one bit (or none at all).
    Shape build(const uint8_t* lengths, int n) {
        count.fill(0);
        fast.fill(0);
        for (int s = 0; s < n; ++s)
            ++count[lengths[s]];
        count[0] = 0;
        int left = 1, longest = 0;
        for (int length = 1; length <= kMaxCodeLength; ++length) {
            left = (left << 1) - count[length];
            if (left < 0) return Shape::invalid;
            if (count[length] > 0) longest = length;
        }
        std::array<uint16_t, kMaxCodeLength + 2> offset{};
        for (int length = 1; length <= kMaxCodeLength; ++length)
            offset[length + 1] = static_cast<uint16_t>(offset[length] + count[length]);
        for (int s = 0; s < n; ++s) {
            if (lengths[s] != 0) symbols[offset[lengths[s]]++] = static_cast<uint16_t>(s);
        }
        // The fast table, from each symbol's canonical code read bit-reversed.
        uint32_t code = 0;
        int index = 0;
        for (int length = 1; length <= kFastBits; ++length) {
            for (int k = 0; k < count[length]; ++k, ++code, ++index) {
                uint32_t reversed = 0;
                for (int b = 0; b < length; ++b)
                    reversed |= ((code >> b) & 1) << (length - 1 - b);
                const auto entry = static_cast<uint16_t>((symbols[index] << 4) | length);
                for (uint32_t slot = reversed; slot < (1u << kFastBits); slot += 1u << length)
                    fast[slot] = entry;
            }
            code <<= 1;
        }
        if (longest == 0) return Shape::empty;
        if (left == 0) return Shape::complete;
        return longest == 1 ? Shape::single : Shape::invalid;
    }

    // The next symbol, or -1 for a codeword the code does not hold, after
    // refill() (past the data's end it reads zero bits: see overrun()).
    int decode(BitReader& in) const {
        const uint16_t entry = fast[in.peek(kFastBits)];
        if (entry != 0) {
            in.drop(entry & 15);
            return entry >> 4;
        }
        // Bit by bit, in canonical order.
        int code = 0, first = 0, index = 0;
        for (int length = 1; length <= kMaxCodeLength; ++length) {
            code |= static_cast<int>(in.take(1));
            const int n = count[length];
            if (code - n < first) return symbols[index + (code - first)];
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }
};

struct FixedCodes {
    Code literalLength, distance;
    FixedCodes() {
        uint8_t lengths[kFixedLiteralLengthSymbols];
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        literalLength.build(lengths, kFixedLiteralLengthSymbols);
        std::memset(lengths, 5, kFixedDistanceSymbols);
        distance.build(lengths, kFixedDistanceSymbols);
    }
};

// Copies a match of `length` bytes from `distance` back to `out`, writing up to
// 15 bytes beyond it.
inline void copyMatch(uint8_t* out, size_t length, size_t distance) {
    const uint8_t* from = out - distance;
    if (distance >= 16) {
        // Sixteen bytes at a time: each piece read is already written.
        for (size_t i = 0; i < length; i += 16)
            std::memcpy(out + i, from + i, 16);
    } else if (distance == 1) {
        std::memset(out, *from, length);
    } else {
        // A repeating pattern: its first whole repeats of at least eight
        // bytes one by one, then eight at a time from as many back.
        // NOLINTNEXTLINE(clang-analyzer-core.DivideZero): distances start at 1 (kDistanceBase).
        const size_t period = (8 + distance - 1) / distance * distance;
        size_t i = 0;
        for (; i < period && i < length; ++i)
            out[i] = from[i];
        for (; i < length; i += 8)
            std::memcpy(out + i, out + i - period, 8);
    }
}

// The output: the last kInflateHistoryBytes that distances reach back over,
// then the span being filled. A full span goes to the sink and the history
// moves to the front, so the memory stays the same few pages however long the
// output is.
class Window {
public:
    static constexpr size_t kFlushAt = kInflateHistoryBytes + kInflateSpanBytes;

    Window(uint8_t* memory, uint64_t limit, InflatedBytes& sink)
        : memory_(memory), limit_(limit), sink_(sink) {}

    // Room for one more symbol's bytes (a match of 258 and a wide copy's
    // overrun); false when the sink stops or the output passes the limit.
    bool makeRoom() { return at_ < kFlushAt || flush(); }
    void literal(uint8_t byte) { memory_[at_++] = byte; }
    // The symbol loop keeps the position in a register of its own (a byte
    // written through memory_ could otherwise be this very object, for all the
    // compiler knows) and hands it back here before each flush and at its end.
    uint8_t* memory() const { return memory_; }
    size_t position() const { return at_; }
    void setPosition(size_t at) { at_ = at; }
    // The bytes of a stored block, through as many spans as they fill.
    bool bytes(const uint8_t* bytes, size_t count) {
        while (count > 0) {
            if (!makeRoom()) return false;
            const size_t piece = std::min(count, kFlushAt - at_);
            std::memcpy(memory_ + at_, bytes, piece);
            at_ += piece;
            bytes += piece;
            count -= piece;
        }
        return true;
    }
    // Hands out what is left.
    bool finish() { return flush(); }

    // Hands out the span and moves the history to the front; false when the
    // sink stops or the output passes the limit.
    bool flush() {
        if (at_ - handed_ > limit_ - given_) return false;
        given_ += at_ - handed_;
        if (!sink_.take(memory_ + handed_, at_ - handed_)) return false;
        if (at_ > kInflateHistoryBytes) {
            std::memmove(memory_, memory_ + at_ - kInflateHistoryBytes, kInflateHistoryBytes);
            at_ = kInflateHistoryBytes;
        }
        handed_ = at_;
        return true;
    }

private:
    static_assert(kInflateWindowBytes >= kFlushAt + 258 + 16);

    uint8_t* memory_;
    uint64_t limit_;
    InflatedBytes& sink_;
    size_t at_ = 0;      // where the next byte goes
    size_t handed_ = 0;  // the bytes before this one have gone to the sink
    uint64_t given_ = 0; // how many bytes have gone to the sink
};

// Whether a fast-table entry is a literal (and so not 0, "look further").
inline bool isLiteral(uint16_t entry) {
    return static_cast<uint16_t>(entry - 1) < (kEndOfBlock << 4) - 1;
}

// The symbols of one block up to its end-of-block code, into the window. The
// reader's bits and the window's position are copies in locals here, so that
// they stay in registers across the bytes written.
bool readSymbols(BitReader& reader, const Code& literalLength, const Code& distance, Window& window) {
    BitReader in = reader;
    uint8_t* const memory = window.memory();
    size_t at = window.position();
    auto end = [&](bool result) {
        reader = in;
        window.setPosition(at);
        return result;
    };
    for (;;) {
        if (at >= Window::kFlushAt) {
            window.setPosition(at);
            if (!window.flush()) return end(false);
            at = window.position();
        }
        in.refill();
        const int symbol = literalLength.decode(in);
        if (in.overrun() || symbol < 0 || symbol >= kLiteralLengthSymbols)
            return end(false); // 286, 287 reserved
        if (symbol < kEndOfBlock) {
            memory[at++] = static_cast<uint8_t>(symbol);
            // Runs of literals, the bulk of image data, as long as the bits
            // buffered hold a whole fast-table code: a literal's code is one
            // bit at the least, so the window's slack takes what one refill holds.
            for (uint16_t entry = 0;
                 in.buffered() >= kFastBits && isLiteral(entry = literalLength.fast[in.peek(kFastBits)]);) {
                in.drop(entry & 15);
                memory[at++] = static_cast<uint8_t>(entry >> 4);
            }
            continue;
        }
        if (symbol == kEndOfBlock) return end(true);
        const size_t length = kLengthBase[symbol - 257] + in.take(kLengthExtra[symbol - 257]);
        const int code = distance.decode(in);
        if (code < 0 || code >= kDistanceSymbols) return end(false); // 30 and 31 are reserved
        const size_t back = kDistanceBase[code] + in.take(kDistanceExtra[code]);
        // A distance may not reach back before the first byte (once a span has
        // gone out, the whole history is here).
        if (in.overrun() || back > at) return end(false);
        copyMatch(memory + at, length, back);
        at += length;
    }
}

bool readDynamicBlock(BitReader& in, Code& literalLength, Code& distance) {
    uint32_t literals = 0, distances = 0, codeLengths = 0;
    if (!in.read(5, literals) || !in.read(5, distances) || !in.read(4, codeLengths)) return false;
    const int nLiterals = static_cast<int>(literals) + 257, nDistances = static_cast<int>(distances) + 1;
    if (nLiterals > kLiteralLengthSymbols || nDistances > kDistanceSymbols) return false;
    uint8_t lengths[kFixedLiteralLengthSymbols + kFixedDistanceSymbols] = {};
    for (uint32_t i = 0; i < codeLengths + 4; ++i) {
        uint32_t length = 0;
        if (!in.read(3, length)) return false;
        lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(length);
    }
    Code lengthCode;
    if (lengthCode.build(lengths, kCodeLengthSymbols) != Code::Shape::complete) return false;
    std::memset(lengths, 0, sizeof lengths);
    const int total = nLiterals + nDistances;
    for (int i = 0; i < total;) {
        in.refill();
        const int symbol = lengthCode.decode(in);
        if (in.overrun() || symbol < 0) return false;
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint32_t repeat = 0;
        uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0 || !in.read(2, repeat)) return false;
            value = lengths[i - 1];
            repeat += 3;
        } else if (symbol == 17) {
            if (!in.read(3, repeat)) return false;
            repeat += 3;
        } else {
            if (!in.read(7, repeat)) return false;
            repeat += 11;
        }
        if (repeat > static_cast<uint32_t>(total - i)) return false;
        std::memset(lengths + i, value, repeat);
        i += static_cast<int>(repeat);
    }
    if (lengths[kEndOfBlock] == 0) return false;
    const Code::Shape literalShape = literalLength.build(lengths, nLiterals);
    const Code::Shape distanceShape = distance.build(lengths + nLiterals, nDistances);
    return (literalShape == Code::Shape::complete || literalShape == Code::Shape::single) &&
           distanceShape != Code::Shape::invalid;
}

} // namespace

std::optional<size_t> inflateConformingly(std::string_view data, uint64_t limit, InflatedBytes& sink,
                                          uint8_t* window) {
    static const FixedCodes fixed;
    Code literalLength, distance;
    BitReader in(data);
    Window out(window, limit, sink);
    for (;;) {
        uint32_t final = 0, type = 0;
        if (!in.read(1, final) || !in.read(2, type)) return std::nullopt;
        if (type == 0) {
            in.alignToByte();
            uint32_t length = 0, complement = 0;
            if (!in.read(16, length) || !in.read(16, complement)) return std::nullopt;
            if ((length ^ 0xFFFF) != complement || !in.copyBytes(length, out)) return std::nullopt;
        } else if (type == 1) {
            if (!readSymbols(in, fixed.literalLength, fixed.distance, out)) return std::nullopt;
        } else if (type == 2) {
            if (!readDynamicBlock(in, literalLength, distance) ||
                !readSymbols(in, literalLength, distance, out))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (final) break;
    }
    if (!out.finish()) return std::nullopt;
    return in.bytesRead(reinterpret_cast<const uint8_t*>(data.data()));
}

namespace {

// The output's Adler-32 and length on their way to the caller's sink.
class Checksummed final : public InflatedBytes {
public:
    explicit Checksummed(InflatedBytes& next) : next_(next) {}
    bool take(const uint8_t* bytes, size_t count) override {
        adler = libdeflate_adler32(adler, bytes, count);
        length += count;
        return next_.take(bytes, count);
    }
    uint32_t adler = 1;
    uint64_t length = 0;

private:
    InflatedBytes& next_;
};

} // namespace

bool zlibStreamReadsExactly(std::string_view stream, uint64_t size, InflatedBytes& sink, uint8_t* window) {
    constexpr size_t kHeader = 2, kTrailer = 4;
    if (stream.size() < kHeader + kTrailer) return false;
    const auto method = static_cast<uint8_t>(stream[0]), flags = static_cast<uint8_t>(stream[1]);
    // Deflate, the 32 KiB window, the check bits, no preset dictionary.
    if (method != 0x78 || (method * 256u + flags) % 31 != 0 || (flags & 0x20) != 0) return false;
    Checksummed checksummed(sink);
    const std::optional<size_t> blocks =
        inflateConformingly(stream.substr(kHeader), size, checksummed, window);
    return blocks && checksummed.length == size && kHeader + *blocks + kTrailer == stream.size() &&
           bigEndian32(stream.data() + kHeader + *blocks) == checksummed.adler;
}

} // namespace mivora::image
