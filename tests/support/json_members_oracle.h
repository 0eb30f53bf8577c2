// What the flat object reader is held to, by the unit tests and the fuzz
// target alike: the general parser's members of a top-level object, and a
// comparison that tells kinds of number apart.
#pragma once

#include "core/json_decoding.h"
#include "core/json_tree.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace mivora::testing {

// The general parser's answer: the members of the insertion-ordered tree, or
// nothing when the top level is no object or the text is refused.
inline std::optional<core::JSONMembers> parsedMembers(std::string_view text,
                                                      size_t maxNesting = core::kDefaultMaxJSONNesting) {
    try {
        core::Json tree = core::parseJSONDocument<core::Json>(text, maxNesting);
        if (!tree.is_object()) return std::nullopt;
        core::JSONMembers members;
        for (const auto& [key, value] : tree.items())
            members.emplace_back(key, core::JSONValue(value));
        return members;
    } catch (const core::JSONDecodingError&) {
        return std::nullopt;
    }
}

// The same members with the same values, kinds of number included: MessagePack
// tells a double from an integer and -0.0 from 0.0, where == does not.
inline bool identical(const std::optional<core::JSONMembers>& a, const std::optional<core::JSONMembers>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->size() != b->size()) return false;
    for (size_t i = 0; i < a->size(); ++i) {
        if ((*a)[i].first != (*b)[i].first ||
            core::JSONValue::to_msgpack((*a)[i].second) != core::JSONValue::to_msgpack((*b)[i].second))
            return false;
    }
    return true;
}

} // namespace mivora::testing
