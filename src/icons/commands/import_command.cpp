#include "icons/commands/import_command.h"

#include "core/errors.h"
#include "core/locations.h"
#include "core/output.h"
#include "core/paths.h"
#include "icons/commands/config_document.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"

namespace mivora::icons {

namespace {

// Staged, or in a dry run only checked.
struct ImportOutcome : core::TextOnlyReply {
    bool dryRun = false;

    explicit ImportOutcome(bool checkedOnly) : dryRun(checkedOnly) {}
    std::string text() const override {
        return dryRun ? "\nDry run — no changes made.\n"
                      : "\n✓ Configuration staged for import.\n  Restart Mivora to apply changes.\n";
    }
};

// The document at `path`, checked. Throws CLIError.
ConfigurationFile checkedDocument(const std::string& path) {
    if (!platform::itemExists(path))
        throw core::CLIError::fileNotFound("Configuration file not found: " + path);
    try {
        return readConfigurationFile(path);
    } catch (const ConfigurationReadError& error) {
        throw core::CLIError::invalidConfig(std::string("Invalid configuration file: ") + error.what());
    }
}

// What was checked, shown before the staging waits for its turn.
void showChecked(const AppConfiguration& configuration) {
    core::printLine("Configuration: v" + configuration.version);
    core::printLine("  Aliases: " + std::to_string(configuration.appAliases.size()));
    core::printLine("  Icons:   " + std::to_string(configuration.cachedIcons.size()));
}

// The staged bytes are the very bytes that were checked, not a second read that could differ.
// Both files are checked first, so that no staged document is replaced without its marker.
void stage(const ConfigurationFile& file) {
    const std::string staged = platform::joinPath(core::configDirectory(), "imported_config.json");
    const std::string marker = platform::joinPath(core::configDirectory(), "pending_import");
    // The document and its marker are staged by one run at a time.
    platform::FileLock lock = platform::FileLock::folder(core::configDirectory(), staged);
    platform::checkWritable(staged);
    platform::checkWritable(marker);
    platform::writeFileAtomically(staged, file.bytes);
    platform::writeFileAtomically(marker, "");
}

} // namespace

core::CommandConfiguration ImportCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "import";
    config.abstract = "Import a Mivora configuration";
    return config;
}

void ImportCommand::declare(core::Arguments& arguments) {
    arguments.positional("config-path", configPath, "Path to configuration file (.json)",
                         {.completesFiles = true});
    arguments.flag("dry-run", dryRun, "Validate the configuration without importing", {.shortName = 'd'});
}

std::unique_ptr<core::Reply> ImportCommand::run() {
    ConfigurationFile file = checkedDocument(core::resolveAppPath(configPath));
    showChecked(file.configuration);
    if (!dryRun) stage(file);
    return std::make_unique<ImportOutcome>(dryRun);
}

} // namespace mivora::icons
