/*
 * Builds and runs the privileged helper's command line and checks that its files exist. runHelper
 * passes the caller's application turn to runShell as the lent lock, with a 15-second limit.
 * requireHelperFiles raises setupIncomplete with the given message when either file is missing.
 */
#include "icons/helper_command.h"

#include "core/errors.h"
#include "core/shell.h"
#include "platform/filesystem.h"

namespace mivora::icons {

std::string helperCommandLine(const std::string& helperScript, const std::string& fileicon,
                              const std::string& target, const std::string& lastOperand) {
    // Quoting each operand keeps a path with spaces or quotes as one argument. With -n, a missing
    // sudo rule fails instead of waiting for a password.
    return "sudo -n " + core::shellQuote(helperScript) + " " + core::shellQuote(fileicon) + " " +
           core::shellQuote(target) + " " + core::shellQuote(lastOperand);
}

void runHelper(platform::FileLock& turn, const std::string& helperScript, const std::string& fileicon,
               const std::string& target, const std::string& lastOperand) {
    core::runShell(helperCommandLine(helperScript, fileicon, target, lastOperand), 15.0, {.lentLock = &turn});
}

void requireHelperFiles(const std::string& helperScript, const std::string& fileicon, const char* message) {
    if (!platform::fileExists(helperScript) || !platform::fileExists(fileicon))
        throw core::CLIError::setupIncomplete(message);
}

} // namespace mivora::icons
