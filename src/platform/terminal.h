// The terminal that standard output writes to, when it is one.
#pragma once

#include <optional>

namespace mivora::platform {

// The width in columns of the terminal behind standard output; nothing when
// standard output is not a terminal or reports no width.
std::optional<int> standardOutputColumns();

} // namespace mivora::platform
