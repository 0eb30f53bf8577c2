/*
 * Serialises a Json value by hand in two styles. Compact writes members in the value's own
 * iteration order with no spaces. Pretty sorts object keys, puts each element on its own line
 * indented two spaces per level, and separates keys from values with " : ".
 */
#include "core/json.h"

#include <algorithm>
#include <vector>

namespace mivora::core {

namespace {

void write(std::string& out, const Json& value, JSONStyle style, int depth) {
    const bool pretty = style == JSONStyle::pretty;
    auto breakLine = [&](int level) {
        if (pretty) {
            out += '\n';
            out.append(static_cast<size_t>(level) * 2, ' ');
        }
    };
    switch (value.type()) {
    case Json::value_t::null:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<uint64_t>());
        break;
    case Json::value_t::number_float:
        // Floats go through appendJSONNumber while integers use to_string, and the signed and
        // unsigned cases are kept apart so neither is converted to the other.
        appendJSONNumber(out, value.get<double>());
        break;
    case Json::value_t::string:
        appendJSONString(out, value.get_ref<const std::string&>());
        break;
    case Json::value_t::binary:
        // Binary and discarded values have no JSON text, so writing them throws rather than
        // emitting invalid output.
        throw JSONEncodingError("Binary values are not JSON.");
    case Json::value_t::discarded:
        throw JSONEncodingError("Discarded value.");
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            breakLine(depth + 1);
            write(out, item, style, depth + 1);
        }
        // Empty containers close on the same line, giving [] and {}; otherwise the closing bracket
        // goes back to the parent's indent.
        if (!value.empty()) breakLine(depth);
        out += ']';
        break;
    }
    case Json::value_t::object: {
        std::vector<Json::const_iterator> members;
        for (auto it = value.begin(); it != value.end(); ++it)
            members.push_back(it);
        // Example: in pretty style {"b":1,"a":true} writes "a" before "b", each on its own line
        // indented two spaces; compact style keeps the library's member order.
        if (pretty) {
            std::stable_sort(members.begin(), members.end(),
                             [](const auto& a, const auto& b) { return a.key() < b.key(); });
        }
        out += '{';
        bool first = true;
        for (const auto& member : members) {
            if (!first) out += ',';
            first = false;
            breakLine(depth + 1);
            appendJSONString(out, member.key());
            out += pretty ? " : " : ":";
            write(out, member.value(), style, depth + 1);
        }
        if (!members.empty()) breakLine(depth);
        out += '}';
        break;
    }
    }
}

} // namespace

std::string writeJSON(const Json& value, JSONStyle style) {
    std::string out;
    write(out, value, style, 0);
    return out;
}

} // namespace mivora::core
