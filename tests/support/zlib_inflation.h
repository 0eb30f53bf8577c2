// zlib's reading of raw deflate data, the reference the conforming inflater is
// held to by the unit tests and the fuzz target alike.
#pragma once

#include <cstddef>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <zlib.h>

namespace mivora::testing {

// What a reader made of raw deflate data: the bytes, and how much of the data
// it took.
struct Inflated {
    std::string bytes;
    size_t taken = 0;
    bool operator==(const Inflated&) const = default;
};

// zlib's answer with `room` to write into (its size is the limit), or nothing
// when zlib refuses the data or it needs more room.
inline std::optional<Inflated> zlibInflate(std::string_view data, std::span<char> room) {
    z_stream stream{};
    // With these arguments zlib fails only for want of memory.
    if (inflateInit2(&stream, -15) != Z_OK) throw std::bad_alloc();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(room.data());
    stream.avail_out = static_cast<uInt>(room.size());
    const int status = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    if (status != Z_STREAM_END) return std::nullopt;
    return Inflated{std::string(room.data(), stream.total_out), stream.total_in};
}

// The same with room for `limit` bytes.
inline std::optional<Inflated> zlibInflate(std::string_view data, size_t limit = 1 << 20) {
    std::string room(limit, '\0');
    return zlibInflate(data, std::span<char>(room));
}

} // namespace mivora::testing
