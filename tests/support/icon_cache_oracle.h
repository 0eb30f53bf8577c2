// What the quick icon-cache reader is held to, by the unit tests and the fuzz
// target alike: the cache built from the general parser's tree, and a
// comparison that holds timestamps to the bit.
#pragma once

#include "core/json_decoding.h"
#include "core/json_tree.h"
#include "icons/icon_cache.h"
#include "icons/store_trees.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

namespace mivora::testing {

// The parser's answer, from nlohmann's insertion-ordered tree alone: of paths
// that are canonically equal, the first spelling with the last entry; nothing
// when the text is refused, the top level is no object or an entry does not
// decode.
inline std::optional<icons::IconCache> parsedIconCache(std::string_view bytes) {
    try {
        core::Json tree = core::parseJSONDocument<core::Json>(bytes);
        if (!tree.is_object()) return std::nullopt;
        icons::IconCache cache;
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

// Both nothing, or the same entries under the same keys, timestamps to the bit
// (== takes -0.0 for 0.0).
inline bool identical(const std::optional<icons::IconCache>& a, const std::optional<icons::IconCache>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->size() != b->size()) return false;
    for (auto x = a->begin(), y = b->begin(); x != a->end(); ++x, ++y) {
        if (x->first != y->first || !(x->second == y->second) ||
            std::memcmp(&x->second.timestamp, &y->second.timestamp, sizeof(double)) != 0)
            return false;
    }
    return true;
}

} // namespace mivora::testing
