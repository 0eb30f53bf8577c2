// The members of a store's top-level object: the quick reader must agree with
// the parser wherever it reads a document itself (the same keys in the same
// order, the same values, kinds of number included), and the reader as a whole
// must give the parser's answer.
#include "core/json_decoding.h"
#include "core/json_tree.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace {

using namespace mivora::core;

std::optional<JSONMembers> parsed(std::string_view bytes) {
    try {
        Json tree = parseJSONDocument<Json>(bytes);
        if (!tree.is_object()) return std::nullopt;
        JSONMembers members;
        for (const auto& [key, value] : tree.items())
            members.emplace_back(key, JSONValue(value));
        return members;
    } catch (const JSONDecodingError&) {
        return std::nullopt;
    }
}

// MessagePack tells a double from an integer and -0.0 from 0.0, where == does not.
bool identical(const std::optional<JSONMembers>& a, const std::optional<JSONMembers>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->size() != b->size()) return false;
    for (size_t i = 0; i < a->size(); ++i) {
        if ((*a)[i].first != (*b)[i].first ||
            JSONValue::to_msgpack((*a)[i].second) != JSONValue::to_msgpack((*b)[i].second))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto expected = parsed(bytes);
    if (auto quick = scanJSONObjectMembers(bytes)) {
        if (!expected || !identical(quick, expected)) __builtin_trap();
    }
    std::optional<JSONMembers> whole;
    try {
        whole = parseJSONObjectMembers(bytes);
    } catch (const JSONDecodingError&) {
    }
    if (!identical(whole, expected)) __builtin_trap();
    return 0;
}
