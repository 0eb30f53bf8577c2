// `mivora remove-icon <target>`: takes the custom icon off an application or
// folder, forgets its cached icons, and refreshes the presentation. Also the
// home of RemoveIconResult, which remove-dark-icon answers with too.
#pragma once

#include "apps/installed_app.h"
#include "core/command.h"
#include "icons/change_through_reply.h"
#include "platform/file_lock.h"

#include <string>

namespace mivora::icons {

struct RemoveIconResult : core::Reply {
    bool success = true;
    apps::InstalledApp app;
    bool removedFromBundle = false;
    bool removedCache = false;
    bool removedDarkVariant = false;
    std::string message;

    RemoveIconResult(apps::InstalledApp application, bool fromBundle, bool cache, bool darkVariant,
                     std::string said);
    void write(core::PrettyJSONWriter& out) const override;
    // "✓ " and the message, then whether the cache was cleared.
    std::string text() const override;
};

class RemoveIconCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;
    void afterReply() override; // the refresh

private:
    std::unique_ptr<RemoveIconResult> remove();

    std::string target;
    bool noRefresh = false;
    // SIGINT and SIGTERM, from the turn to the refresh: see platform::ChangeSession.
    ChangeThroughReply changing;
};

} // namespace mivora::icons
