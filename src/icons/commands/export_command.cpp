/*
 * Copies the desktop application's last export, "latest_export.json" in the configuration
 * directory, to a path the user gives. run resolves the output path and throws when no export
 * exists. An existing output without --force is returned as a refusal rather than thrown. The
 * source is decoded only to reject a broken document; its bytes are then written atomically after
 * the parent folders are created.
 */
#include "icons/commands/export_command.h"

#include "core/errors.h"
#include "core/locations.h"
#include "core/paths.h"
#include "icons/commands/config_document.h"
#include "platform/filesystem.h"

#include <utility>

namespace mivora::icons {

namespace {

// The success reply, naming the resolved path that was written.
struct Exported : core::TextOnlyReply {
    std::string destination;

    explicit Exported(std::string path) : destination(std::move(path)) {}
    std::string text() const override { return "✓ Configuration exported to " + destination + "\n"; }
};

} // namespace

core::CommandConfiguration ExportCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "export";
    config.abstract = "Export Mivora configuration";
    return config;
}

void ExportCommand::declare(core::Arguments& arguments) {
    arguments.positional("output-path", outputPath, "Path to save the configuration file",
                         {.completesFiles = true});
    arguments.flag("force", force, "Overwrite existing file without prompting", {.shortName = 'f'});
}

std::unique_ptr<core::Reply> ExportCommand::run() {
    std::string out = core::resolveAppPath(outputPath);
    std::string source = platform::joinPath(core::configDirectory(), "latest_export.json");
    if (!platform::itemExists(source)) {
        throw core::CLIError::fileNotFound("No exported configuration found.\n"
                                           "Use the Mivora app to export your configuration first,\n"
                                           "or use: mivora export-direct <path>");
    }
    // This check comes before the decode, so an existing file is refused even when the source is
    // broken.
    if (platform::itemExists(out) && !force) {
        return std::make_unique<core::Refusal>("File already exists: " + out +
                                               "\nUse --force to overwrite.\n");
    }
    // Decoded only to refuse copying a broken file; the copy is of the bytes as they are.
    ConfigurationFile file = readConfigurationFile(source);
    // Missing folders on the way to the output are created so the write does not fail for them.
    platform::createDirectories(platform::parentPath(out));
    platform::writeFileAtomically(out, file.bytes);
    return std::make_unique<Exported>(out);
}

} // namespace mivora::icons
