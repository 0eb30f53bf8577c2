/*
 * Quotes operands for a zsh command line and runs such lines, turning each failure into
 * CLIError::shellFailed. runShell starts the line through platform::runCapturing and checks, in
 * this order, for a launch failure, a time-out and a non-zero exit status. It builds each failure
 * message from the captured streams.
 */
#include "core/shell.h"

#include "core/errors.h"
#include "core/text.h"
#include "platform/process.h"

#include <cmath>

namespace mivora::core {

std::string shellQuote(std::string_view operand) {
    // A program's arguments end at a NUL: the line would run cut short, on a
    // path other than the one the data named.
    if (operand.find('\0') != std::string_view::npos)
        throw CLIError::shellFailed("Failed to start process: an operand holds a NUL character");
    std::string quoted = "'";
    for (char c : operand) {
        // Closes the quote, writes an escaped quote and opens a new one, so it's becomes
        // 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}

std::string runShell(const std::string& command, double timeoutSeconds,
                     const platform::SpawnOptions& options) {
    auto outcome = platform::runCapturing({"/bin/zsh", "-c", command}, timeoutSeconds, options);
    if (!outcome.run) throw CLIError::shellFailed("Failed to start process: " + outcome.launchError);
    const auto& run = *outcome.run;
    if (run.timedOut) {
        // The seconds are truncated for the message, so a 2.5 s time-out reads "Command timed out
        // after 2s".
        auto whole = static_cast<long long>(std::trunc(timeoutSeconds));
        throw CLIError::shellFailed("Command timed out after " + std::to_string(whole) + "s");
    }
    // Output that is not valid UTF-8 becomes empty; it is not repaired.
    std::string out = isValidUTF8(run.standardOutput) ? trimWhitespace(run.standardOutput) : "";
    if (run.status == 0) return out;
    std::string err = isValidUTF8(run.standardError) ? trimWhitespace(run.standardError) : "";
    // Standard error gives the detail when it has text, and standard output otherwise; with both
    // empty the message ends right after "Exit code 1: ".
    throw CLIError::shellFailed("Exit code " + std::to_string(run.status) + ": " + (err.empty() ? out : err));
}

} // namespace mivora::core
