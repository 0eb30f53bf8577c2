#include "icons/commands/escape_jail_command.h"

#include "apps/installed_app.h"
#include "core/errors.h"
#include "core/locations.h"
#include "core/output.h"
#include "core/paths.h"
#include "core/shell.h"
#include "core/text.h"
#include "icons/application_turn.h"
#include "icons/helper_command.h"
#include "icons/icon_extraction.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"
#include "platform/finder_info.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <vector>

namespace mivora::icons {

core::CommandConfiguration EscapeJailCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "escape-jail";
    config.abstract = "Escape macOS Tahoe squircle jail by re-applying bundled icons as custom icons";
    return config;
}

void EscapeJailCommand::declare(core::Arguments& arguments) {
    arguments.positional("app-path", appPath,
                         "Path to a specific .app bundle (omit to process all apps in /Applications)",
                         {.completesFiles = true});
    arguments.flag("dry-run", dryRun, "Show what would be done without making changes", {.shortName = 'd'});
    arguments.flag("verbose", verbose, "Show detailed output", {.shortName = 'v'});
}

namespace {

std::string bundleName(const std::string& appPath) {
    return platform::deletingPathExtension(platform::lastPathComponent(appPath));
}

// The application's turn for a run that changes its bundle; a dry run changes nothing.
std::optional<platform::FileLock> turnUnlessDryRun(const std::string& appPath, bool dryRun) {
    if (dryRun) return std::nullopt;
    return takeApplicationTurn(appPath);
}

// Puts the icon file inside the bundle back on it as a custom icon, within the
// application's turn, which the caller holds (none in a dry run, which changes
// nothing). A signal that comes while the helper runs ends the run once the
// helper has put the icon on, with `standing` as what stands then. Throws
// CLIError for a bundle problem or a failed helper run.
void escapeBundle(const std::string& appPath, bool dryRun, std::optional<platform::FileLock>& turn,
                  const std::string& standing) {
    std::string name = bundleName(appPath);
    auto info = apps::readInfoPlist(appPath);
    if (!info) throw core::CLIError::fileNotFound("Cannot read Info.plist for " + name);
    auto iconFile = info->view()["CFBundleIconFile"].string();
    if (!iconFile) throw core::CLIError::fileNotFound("No CFBundleIconFile in " + name);
    if (!core::endsWith(*iconFile, ".icns")) *iconFile += ".icns";
    const std::string icnsPath =
        platform::joinPath(platform::joinPath(appPath, "Contents/Resources"), *iconFile);
    // The helper reads it as root: only a file of the bundle itself is handed over.
    auto icnsFile = bundleIconFile(appPath, icnsPath);
    if (!icnsFile) throw core::CLIError::fileNotFound("Icon file not found: " + icnsPath);
    if (dryRun) return;
    platform::ChangeSession change;
    change.hold();
    runHelper(*turn, core::helperScriptPath(), core::fileiconPath(), appPath, *icnsFile);
    change.settle(standing);
}

// One bundle escaped, or in a dry run one that would be: the reply of the
// single form, and a line of the batch as it goes.
struct BundleEscaped : core::TextOnlyReply {
    std::string name;
    bool dryRun = false;
    bool verbose = false;

    BundleEscaped(std::string bundle, bool checkedOnly, bool detailed)
        : name(std::move(bundle)), dryRun(checkedOnly), verbose(detailed) {}
    std::string line() const {
        if (dryRun) return "  → Would escape jail for " + name;
        return verbose ? "  ✓ " + name : "✓ Escaped squircle jail for " + name;
    }
    std::string text() const override { return line() + "\n"; }
};

struct BatchCounts {
    int escaped = 0; // in a dry run: would escape
    int skipped = 0;
    int failed = 0;
    size_t tried = 0;
};

// The line a signal that ends the batch leaves: what the batch escaped so far.
// Nothing in a dry run or before the first bundle was escaped.
std::string standingOf(const BatchCounts& counts, size_t total, bool dryRun) {
    if (dryRun || counts.escaped == 0) return std::string();
    return "Interrupted: " + std::to_string(counts.escaped) + " escaped, " + std::to_string(counts.skipped) +
           " skipped, " + std::to_string(counts.failed) + " failed, " + std::to_string(total - counts.tried) +
           " not tried.";
}

// What became of one bundle of the batch, and the line that says so.
struct BundleOutcome {
    enum class Kind { escaped, skipped, failed };
    Kind kind;
    std::string line;
};

// One bundle of the applications folder, unless it has a custom icon already:
// that is decided in its turn, so that a set-icon that went first is not
// overwritten. `standing` is what stands once it is escaped.
BundleOutcome escapeListed(const std::string& applications, const std::string& entry, bool dryRun,
                           bool verbose, const std::string& standing) {
    std::string path = platform::joinPath(applications, entry);
    try {
        auto turn = turnUnlessDryRun(path, dryRun);
        if (platform::hasCustomIcon(path))
            return {BundleOutcome::Kind::skipped, "  ⊘ " + entry + " — already has custom icon"};
        escapeBundle(path, dryRun, turn, standing);
        return {BundleOutcome::Kind::escaped, BundleEscaped(bundleName(path), dryRun, verbose).line()};
    } catch (const std::exception& error) {
        return {BundleOutcome::Kind::failed, "  ✗ " + entry + " — " + core::userMessage(error)};
    }
}

void count(BatchCounts& counts, BundleOutcome::Kind kind) {
    switch (kind) {
    case BundleOutcome::Kind::escaped:
        ++counts.escaped;
        break;
    case BundleOutcome::Kind::skipped:
        ++counts.skipped;
        break;
    case BundleOutcome::Kind::failed:
        ++counts.failed;
        break;
    }
}

// The line of each bundle as the batch goes: every escape, and on request (-v) the rest.
void showProgress(const BundleOutcome& outcome, bool verbose) {
    if (verbose || outcome.kind == BundleOutcome::Kind::escaped) core::printLine(outcome.line);
}

struct BatchReply : core::TextOnlyReply {
    bool dryRun = false;
    BatchCounts counts;

    std::string text() const override {
        std::string rest =
            std::to_string(counts.skipped) + " skipped, " + std::to_string(counts.failed) + " failed";
        return "\n" +
               (dryRun ? "Dry run: " + std::to_string(counts.escaped) + " app(s) would escape jail, " + rest
                       : std::to_string(counts.escaped) + " escaped, " + rest) +
               "\n";
    }
};

// The bundles of the applications folder, in the plain order of their names.
std::vector<std::string> applicationBundles(const std::string& applications) {
    auto entries = platform::listDirectory(applications);
    if (!entries) throw core::CLIError::fileNotFound("Cannot read /Applications");
    std::vector<std::string> bundles;
    std::copy_if(entries->begin(), entries->end(), std::back_inserter(bundles),
                 [](const std::string& entry) { return core::endsWith(entry, ".app"); });
    std::stable_sort(bundles.begin(), bundles.end(), core::CanonicalOrder());
    return bundles;
}

} // namespace

std::unique_ptr<core::Reply> EscapeJailCommand::run() {
    requireHelperFiles(core::helperScriptPath(), core::fileiconPath());
    return changing.run([&](platform::ChangeSession& change) -> std::unique_ptr<core::Reply> {
        if (appPath) return escapeOne(*appPath);
        return escapeAll(change);
    });
}

void EscapeJailCommand::afterReply() {
    changing.finish();
}

std::unique_ptr<core::Reply> EscapeJailCommand::escapeOne(const std::string& given) const {
    // A completing shell leaves a "/" after a bundle folder; the bundle is the same.
    std::string path = platform::droppingTrailingSlash(core::resolveAppPath(given));
    if (!platform::itemExists(path)) throw core::CLIError::fileNotFound("App not found: " + path);
    if (!core::endsWith(path, ".app")) throw core::ValidationError("Target must be an .app bundle: " + path);
    auto turn = turnUnlessDryRun(path, dryRun);
    std::string name = bundleName(path);
    escapeBundle(path, dryRun, turn, "Interrupted: escaped squircle jail for " + name + ".");
    return std::make_unique<BundleEscaped>(name, dryRun, verbose);
}

std::unique_ptr<core::Reply> EscapeJailCommand::escapeAll(platform::ChangeSession& session) const {
    const std::string applications = platform::systemPath("/Applications");
    const std::vector<std::string> bundles = applicationBundles(applications);
    auto reply = std::make_unique<BatchReply>();
    reply->dryRun = dryRun;
    BatchCounts& counts = reply->counts;
    for (const auto& entry : bundles) {
        session.describe(standingOf(counts, bundles.size(), dryRun));
        session.check();
        ++counts.tried;
        BatchCounts onceEscaped = counts;
        ++onceEscaped.escaped;
        BundleOutcome outcome = escapeListed(applications, entry, dryRun, verbose,
                                             standingOf(onceEscaped, bundles.size(), dryRun));
        count(counts, outcome.kind);
        showProgress(outcome, verbose);
    }
    session.describe(standingOf(counts, bundles.size(), dryRun));
    return reply;
}

} // namespace mivora::icons
