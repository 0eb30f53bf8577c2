// icon-cache.json: decoding, and encoding what decoded. The quick reader must
// give the parser's cache wherever it reads a file itself (the same entries
// under the same keys, timestamps to the bit).
#include "icons/icon_cache.h"
#include "support/icon_cache_oracle.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace icons = mivora::icons;
    using mivora::testing::identical;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto cache = icons::decodeIconCache(bytes);
    if (cache && !icons::decodeIconCache(icons::encodeIconCache(*cache))) __builtin_trap();
    const auto expected = mivora::testing::parsedIconCache(bytes);
    if (!identical(cache, expected)) __builtin_trap();
    if (auto quick = icons::scanIconCache(bytes)) {
        if (!identical(quick, expected)) __builtin_trap();
    }
    return 0;
}
