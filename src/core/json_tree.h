// The JSON trees, nlohmann's: `Json`, insertion-ordered, for what the tool
// writes, and `JSONValue`, key-sorted, for decoded documents. For code that
// builds or reads a tree; a header that only passes one along includes
// json_fwd.h, and json.h adds the platform encoder's forms of a tree.
#pragma once

#include "core/json_fwd.h"

#include <nlohmann/json.hpp>
