/*
 * Wires up the quit-app command: declares the app, wait and json arguments, then resolves the
 * given name or path with findApp and returns quitApp's result as the reply.
 */
#include "apps/quit_app_command.h"

#include "apps/app_lookup.h"
#include "apps/quit_app.h"

namespace mivora::apps {

core::CommandConfiguration QuitAppCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "quit-app";
    config.abstract = "Quit a running application before changing its icon";
    return config;
}

void QuitAppCommand::declare(core::Arguments& arguments) {
    arguments.positional("app", app, "App name or path to .app bundle");
    arguments.option("wait", wait, "Seconds to wait after quit (default: 2)", {.hasDefault = true});
    arguments.flag("json", json, "Output JSON for agents");
}

std::unique_ptr<core::Reply> QuitAppCommand::run() {
    // wait keeps its initial 2 seconds unless --wait is given.
    return std::make_unique<QuitAppResult>(quitApp(findApp(app), wait));
}

} // namespace mivora::apps
