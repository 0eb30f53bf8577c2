// JSON output in the platform encoder's two forms: the pretty, key-sorted form
// of every --json reply, and the compact, key-ordered form of the files the tool
// stores, from a tree (`Json`) or written as it goes (json_writer.h). Parsing is
// nlohmann's, but for a quick reader of the stores' flat objects (json_decoding.h).
// A file that only writes as it goes includes json_writer.h, which needs no JSON
// library; this header brings the whole tree.
#pragma once

#include "core/json_tree.h"
#include "core/json_writer.h"
#include "core/reference_date.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mivora::core {

enum class JSONStyle {
    pretty,  // two-blank indent, "key" : value, keys sorted at every level
    compact, // no white space, keys in the order given
};

// Throws JSONEncodingError for a number that is not finite.
std::string writeJSON(const Json& value, JSONStyle style);

// Sets `key` only when the optional holds a value, so absent optionals leave their key out.
template <class T> void setOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

} // namespace mivora::core
