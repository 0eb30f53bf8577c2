// Deflate data read as zlib reads it: for any data, the same verdict as zlib,
// the same bytes, and as much of the data taken.
#include "platform/image/deflate_conformance.h"
#include "support/zlib_inflation.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    using mivora::testing::Inflated;
    // Kept from one input to the next: a fresh 4 MiB each time would dwarf the work.
    static std::vector<unsigned char> window(mivora::image::kInflateWindowBytes);
    static std::string room(kLimit, '\0');
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<Inflated> expected = mivora::testing::zlibInflate(bytes, std::span<char>(room));
    Collected collected;
    const std::optional<size_t> taken =
        mivora::image::inflateConformingly(bytes, kLimit, collected, window.data());
    std::optional<Inflated> ours;
    if (taken) ours = Inflated{std::move(collected.bytes), *taken};
    if (ours != expected) __builtin_trap();
    return 0;
}
