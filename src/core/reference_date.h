// Dates in the platform's form: seconds since 1 January 2001 00:00:00 UTC, as
// the stores and replies hold them.
#pragma once

namespace mivora::core {

double secondsSinceReferenceDate(); // now
constexpr double kReferenceDateUnixOffset = 978307200.0;

} // namespace mivora::core
