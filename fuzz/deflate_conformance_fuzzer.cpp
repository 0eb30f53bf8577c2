// Deflate data read as zlib reads it: for any data, the same verdict as zlib,
// the same bytes, and as much of the data taken.
#include "platform/image/deflate_conformance.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

namespace {

constexpr size_t kLimit = 4u << 20;

class Collected final : public mivora::image::InflatedBytes {
public:
    bool take(const uint8_t* span, size_t count) override {
        bytes.append(reinterpret_cast<const char*>(span), count);
        return true;
    }
    std::string bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<unsigned char> window(mivora::image::kInflateWindowBytes);
    static std::string out(kLimit, '\0');
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return 0;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const bool zlibReads = inflate(&stream, Z_FINISH) == Z_STREAM_END;
    inflateEnd(&stream);
    Collected collected;
    const std::optional<size_t> taken = mivora::image::inflateConformingly(
        std::string_view(reinterpret_cast<const char*>(data), size), kLimit, collected, window.data());
    if (taken.has_value() != zlibReads) __builtin_trap();
    if (taken &&
        (*taken != stream.total_in || collected.bytes != std::string_view(out).substr(0, stream.total_out)))
        __builtin_trap();
    return 0;
}
