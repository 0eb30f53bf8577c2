// `mivora escape-jail [<app-path>] [-d] [-v]`: applies the icon file inside an
// application bundle to that bundle again as a custom icon, through the
// privileged helper, so that the system shows it unframed. Without a path it
// works on every application in /Applications that has no custom icon yet.
#pragma once

#include "core/command.h"
#include "platform/file_lock.h"

#include <optional>
#include <string>

namespace mivora::icons {

class EscapeJailCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;

    // The work on one bundle; throws CLIError for a bundle problem or a failed helper run.
    static void escapeJail(const std::string& appPath, bool dryRun, bool verbose);

private:
    // escapeJail within the application's turn, which the caller holds (none in a dry run). A
    // signal that comes while the helper runs ends the run once the helper has
    // put the icon on, with `standing` as what stands then.
    static void escapeBundle(const std::string& appPath, bool dryRun, bool verbose,
                             std::optional<platform::FileLock>& turn, const std::string& standing);

    std::optional<std::string> appPath;
    bool dryRun = false;
    bool verbose = false;
};

} // namespace mivora::icons
