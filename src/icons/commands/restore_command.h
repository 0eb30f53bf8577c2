// `mivora restore [<target>] [-d] [-v]`: puts the cached custom icons back on
// their applications through the privileged helper (after an update replaced a
// bundle, for instance), each with the image of the slot that fits the system
// appearance at that moment. Reads the icon cache, never writes it.
#pragma once

#include "core/command.h"
#include "icons/change_through_reply.h"
#include "icons/icon_cache.h"

#include <optional>
#include <string>

namespace mivora::icons {

class RestoreCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;
    void afterReply() override;

private:
    std::unique_ptr<core::Reply> restoreChosen(platform::ChangeSession& session,
                                               IconCacheRead& reading) const;

    std::optional<std::string> target;
    bool dryRun = false;
    bool verbose = false;
    // SIGINT and SIGTERM end the batch after the entry in hand: see platform::ChangeSession.
    ChangeThroughReply changing;
};

} // namespace mivora::icons
