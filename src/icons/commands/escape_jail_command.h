// `mivora escape-jail [<app-path>] [-d] [-v]`: applies the icon file inside an
// application bundle to that bundle again as a custom icon, through the
// privileged helper, so that the system shows it unframed. Without a path it
// works on every application in /Applications that has no custom icon yet.
#pragma once

#include "core/command.h"
#include "icons/change_through_reply.h"

#include <optional>
#include <string>

namespace mivora::icons {

class EscapeJailCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;
    void afterReply() override;

private:
    // The bundle named on the command line; throws for a bundle problem or a failed helper run.
    std::unique_ptr<core::Reply> escapeOne(const std::string& given) const;
    // Every application in /Applications without a custom icon, each in its turn.
    std::unique_ptr<core::Reply> escapeAll(platform::ChangeSession& session) const;

    std::optional<std::string> appPath;
    bool dryRun = false;
    bool verbose = false;
    // SIGINT and SIGTERM end the batch after the bundle in hand: see platform::ChangeSession.
    ChangeThroughReply changing;
};

} // namespace mivora::icons
