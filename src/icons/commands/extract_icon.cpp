/*
 * Declares the extract-icon arguments and writes an application's bundled icon as a square PNG.
 * run looks the application up by name or bundle path, resolves the output path, and hands both
 * with the size to extractAppIcon. The result is wrapped in an ExtractedIcon reply. The size
 * option has a default, so only the application and --out are needed.
 */
#include "icons/commands/extract_icon.h"

#include "apps/app_lookup.h"
#include "core/paths.h"
#include "icons/icon_extraction.h"

namespace mivora::icons {

core::CommandConfiguration ExtractIconCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "extract-icon";
    config.abstract = "Export an app's bundled icon to a PNG (for AI restyling)";
    config.discussion = "Extracts the app's primary bundled .icns as a square PNG master image.\n"
                        "Use this before AI image generation — never generate from the app name alone.\n"
                        "\n"
                        "Examples:\n"
                        "  mivora extract-icon Notion --out ~/notion-source.png --json\n"
                        "  mivora extract-icon /Applications/Cursor.app --out /tmp/cursor.png --size 1024";
    return config;
}

void ExtractIconCommand::declare(core::Arguments& arguments) {
    arguments.positional("app", app, "App name or path to .app bundle");
    arguments.option("out", out, "Output PNG path", {.completesFiles = true});
    arguments.option("size", size, "Output size in pixels (default: 1024)", {.hasDefault = true});
    arguments.flag("json", json, "Output JSON for agents");
}

std::unique_ptr<core::Reply> ExtractIconCommand::run() {
    // Throws when no application matches, before the output path is resolved or anything is
    // written.
    const apps::InstalledApp application = apps::findApp(app);
    const std::string outputPath = core::resolveAppPath(out);
    return std::make_unique<ExtractedIcon>(extractAppIcon(application, outputPath, size));
}

} // namespace mivora::icons
