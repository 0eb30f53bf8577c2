// `mivora remove-icon <target>`: takes the custom icon off an application or
// folder, forgets its cached icons, and refreshes the presentation. Also the
// home of RemoveIconResult, which remove-dark-icon prints too.
#pragma once

#include "apps/installed_app.h"
#include "core/command.h"
#include "core/json.h"

#include <string>

namespace mivora::icons {

struct RemoveIconResult {
    bool success = true;
    apps::InstalledApp app;
    bool removedFromBundle = false;
    bool removedCache = false;
    bool removedDarkVariant = false;
    std::string message;

    core::Json toJson() const;
};

class RemoveIconCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;

private:
    std::string target;
    bool noRefresh = false;
};

} // namespace mivora::icons
