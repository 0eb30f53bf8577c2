// icon-cache.json: decoding, and encoding what decoded. The quick reader must
// give the parser's cache wherever it reads a file itself (the same entries
// under the same keys, timestamps to the bit).
#include "core/json_decoding.h"
#include "core/json_tree.h"
#include "icons/icon_cache.h"
#include "icons/store_trees.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

using namespace mivora;
using icons::IconCache;

// The parser's answer, from nlohmann's insertion-ordered tree alone.
std::optional<IconCache> parsed(std::string_view bytes) {
    try {
        core::Json tree = core::parseJSONDocument<core::Json>(bytes);
        if (!tree.is_object()) return std::nullopt;
        IconCache cache;
        for (const auto& [key, value] : tree.items()) {
            icons::IconCacheEntry entry = icons::iconCacheEntryFromTree(value);
            size_t before = cache.size();
            auto placed = cache.try_emplace(cache.end(), key, entry);
            if (cache.size() == before) placed->second = entry;
        }
        return cache;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool identical(const IconCache& a, const IconCache& b) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->first != y->first || !(x->second == y->second) ||
            std::memcmp(&x->second.timestamp, &y->second.timestamp, sizeof(double)) != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto cache = icons::decodeIconCache(bytes);
    if (cache && !icons::decodeIconCache(icons::encodeIconCache(*cache))) __builtin_trap();
    auto expected = parsed(bytes);
    if (cache.has_value() != expected.has_value() || (cache && !identical(*cache, *expected)))
        __builtin_trap();
    if (auto quick = icons::scanIconCache(bytes)) {
        if (!expected || !identical(*quick, *expected)) __builtin_trap();
    }
    return 0;
}
