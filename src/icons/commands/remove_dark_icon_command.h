// `mivora remove-dark-icon <target>`: drops only the cached dark variant of an
// application's icon, re-applying the light one when the system shows dark.
#pragma once

#include "core/command.h"
#include "icons/change_through_reply.h"
#include "icons/commands/remove_icon_command.h"

#include <string>

namespace mivora::icons {

// remove-icon's record; its text is the message alone when there was no dark
// variant to remove.
struct RemoveDarkIconResult : RemoveIconResult {
    using RemoveIconResult::RemoveIconResult;
    std::string text() const override;
};

class RemoveDarkIconCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;
    void afterReply() override;

private:
    std::unique_ptr<RemoveDarkIconResult> remove(platform::ChangeSession& session);

    std::string target;
    // SIGINT and SIGTERM, from the turn to the reply: see platform::ChangeSession.
    ChangeThroughReply changing;
};

} // namespace mivora::icons
