/*
 * Implements `mivora refresh-dock`, which redoes the icon presentation refresh on demand after
 * batched changes. The --dock-only flag picks the narrower Dock and Finder restart instead of the
 * full refresh, and either path answers with one fixed confirmation line.
 */
#include "icons/commands/refresh_dock_command.h"

#include "icons/appearance.h"

namespace mivora::icons {

namespace {

// Has only a text form, which is the same whichever refresh ran.
struct Refreshed : core::TextOnlyReply {
    std::string text() const override { return "✓ Icon presentation refreshed\n"; }
};

} // namespace

core::CommandConfiguration RefreshDockCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "refresh-dock";
    config.abstract = "Refresh icon presentation: appearance nudge + Dock/Finder restart";
    config.discussion = "Run after batched applies that used --no-refresh, so the (briefly visible)\n"
                        "appearance flip and Dock restart happen once instead of per icon.\n"
                        "A Dock restart alone is NOT enough — macOS serves cached tiles until the\n"
                        "appearance nudge forces every running app and the Dock to reload icons.";
    return config;
}

void RefreshDockCommand::declare(core::Arguments& arguments) {
    arguments.flag("dock-only", dockOnly, "Only restart the Dock/Finder; skip the appearance nudge");
}

// --dock-only calls restartDockAndFinder alone; without it, refreshIconPresentation runs instead.
std::unique_ptr<core::Reply> RefreshDockCommand::run() {
    if (dockOnly)
        restartDockAndFinder();
    else
        refreshIconPresentation();
    // Reached only once the chosen call has returned.
    return std::make_unique<Refreshed>();
}

} // namespace mivora::icons
