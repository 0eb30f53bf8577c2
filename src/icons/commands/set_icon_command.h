// `mivora set-icon <app-path> <icon-path>`: applies a local image or a
// downloaded icon address to an application for one appearance slot.
#pragma once

#include "core/command.h"
#include "icons/appearance.h"
#include "icons/change_through_reply.h"
#include "icons/icon_applier.h"

#include <optional>
#include <string>

namespace mivora::icons {

class SetIconCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;
    void afterReply() override; // the refresh, when the icon went onto the bundle

private:
    std::unique_ptr<ApplyIconResult> apply();
    // The image to apply: a local file, or the download of an icon address.
    std::string iconFile() const;

    std::string appPath;
    std::string iconPath;
    std::optional<IconAppearance> appearance;
    bool quit = false;
    bool noRefresh = false;
    bool appliedToBundle = false;
    // SIGINT and SIGTERM, from the download to the refresh: see platform::ChangeSession.
    ChangeThroughReply changing;
};

} // namespace mivora::icons
