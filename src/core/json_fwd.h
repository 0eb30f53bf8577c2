// The names of the JSON trees, for headers that only pass a tree along: the
// insertion-ordered tree of the stores and replies (`Json`, json.h) and the
// key-sorted tree of decoded documents (`JSONValue`, json_decoding.h). Whatever
// builds, reads or copies a tree includes the header that defines it.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace mivora::core {

using Json = nlohmann::ordered_json;
using JSONValue = nlohmann::json;

} // namespace mivora::core
