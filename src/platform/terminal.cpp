/*
 * Reads the terminal's width with the TIOCGWINSZ ioctl on standard output; a failed call or zero
 * width gives nothing.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace mivora::platform {

std::optional<int> standardOutputColumns() {
    struct winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return std::nullopt;
}

} // namespace mivora::platform
