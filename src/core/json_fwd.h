// The names of the JSON trees, for headers that only pass a tree along: the
// insertion-ordered tree of what the tool writes (`Json`) and the key-sorted
// tree of decoded documents (`JSONValue`). Whatever builds, reads or copies a
// tree includes json_tree.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace mivora::core {

using Json = nlohmann::ordered_json;
using JSONValue = nlohmann::json;

} // namespace mivora::core
