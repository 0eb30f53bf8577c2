/*
 * Implements validate. run resolves the path and rejects a missing file with a CLIError. It reads
 * the file through readConfigurationFile and turns a ConfigurationReadError into a Refusal reply
 * instead of letting it propagate. A document that reads becomes a text-only ValidationReport with
 * its version, export date, counts and total icon data size, plus the warnings from
 * contentWarnings. Warnings never make the document invalid; they only add a section to the text.
 */
#include "icons/commands/validate_command.h"

#include "core/errors.h"
#include "core/paths.h"
#include "icons/commands/config_document.h"
#include "platform/filesystem.h"
#include "platform/formatting.h"

#include <cstdint>
#include <vector>

namespace mivora::icons {

namespace {

// One entry can yield two warnings. An alias with both names empty gives "Empty app name in alias
// entry" and "Empty alias name for ''".
std::vector<std::string> contentWarnings(const AppConfiguration& configuration) {
    std::vector<std::string> warnings;
    for (const auto& alias : configuration.appAliases) {
        if (alias.appName.empty()) warnings.emplace_back("Empty app name in alias entry");
        if (alias.aliasName.empty()) warnings.push_back("Empty alias name for '" + alias.appName + "'");
    }
    for (const auto& icon : configuration.cachedIcons) {
        if (icon.iconData.empty()) warnings.push_back("Empty icon data for '" + icon.appName + "'");
        // Existence is checked on this machine, so a document exported elsewhere warns for every
        // application not installed here.
        if (!platform::fileExists(icon.appPath)) {
            warnings.push_back("App not found: " + icon.appPath + " (" + icon.appName + ")");
        }
    }
    return warnings;
}

// What a valid document holds, and what looks wrong in it.
struct ValidationReport : core::TextOnlyReply {
    std::string version;
    double exportDate = 0;
    size_t aliases = 0;
    size_t icons = 0;
    // The sum of the iconData lengths as they stand in the document, shown through
    // formatByteCount.
    uint64_t iconBytes = 0;
    std::vector<std::string> warnings;

    std::string text() const override {
        std::string text = "✓ Valid configuration file\n";
        text += "  Version:     " + version + "\n";
        text += "  Export date: " + platform::formatMediumDateTime(exportDate) + "\n";
        text += "  Aliases:     " + std::to_string(aliases) + "\n";
        text += "  Icons:       " + std::to_string(icons) + "\n";
        text += "  Icon data:   " + platform::formatByteCount(iconBytes) + "\n";
        // With no warnings, the text ends after the summary and has no Warnings heading.
        if (warnings.empty()) return text;
        text += "\nWarnings:\n";
        for (const auto& warning : warnings)
            text += "  ⚠ " + warning + "\n";
        return text;
    }
};

} // namespace

core::CommandConfiguration ValidateCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "validate";
    config.abstract = "Validate a configuration file";
    return config;
}

void ValidateCommand::declare(core::Arguments& arguments) {
    arguments.positional("config-path", configPath, "Path to configuration file (.json)",
                         {.completesFiles = true});
}

std::unique_ptr<core::Reply> ValidateCommand::run() {
    std::string path = core::resolveAppPath(configPath);
    // A missing file is an error, while content that does not read is a Refusal further down.
    if (!platform::itemExists(path)) throw core::CLIError::fileNotFound("File not found: " + path);
    AppConfiguration configuration;
    try {
        configuration = readConfigurationFile(path).configuration;
    } catch (const ConfigurationReadError& error) {
        // The read error's own text follows the prefix, and a newline ends the line.
        return std::make_unique<core::Refusal>(std::string("✗ Invalid configuration: ") + error.what() +
                                               "\n");
    }
    auto report = std::make_unique<ValidationReport>();
    report->version = configuration.version;
    report->exportDate = configuration.exportDate;
    report->aliases = configuration.appAliases.size();
    report->icons = configuration.cachedIcons.size();
    // For example, two icons with 1000 and 2500 bytes of data give an iconBytes of 3500.
    for (const auto& icon : configuration.cachedIcons)
        report->iconBytes += icon.iconData.size();
    report->warnings = contentWarnings(configuration);
    return report;
}

} // namespace mivora::icons
