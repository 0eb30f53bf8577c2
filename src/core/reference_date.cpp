/*
 * Gives the current time in reference-date seconds by subtracting kReferenceDateUnixOffset from
 * Unix-epoch seconds.
 */
#include "core/reference_date.h"

#include <chrono>

namespace mivora::core {

double secondsSinceReferenceDate() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - kReferenceDateUnixOffset;
}

} // namespace mivora::core
