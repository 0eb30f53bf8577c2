#include "icons/commands/restore_command.h"

#include "core/errors.h"
#include "core/locations.h"
#include "core/output.h"
#include "core/shell.h"
#include "core/text.h"
#include "icons/appearance.h"
#include "icons/application_turn.h"
#include "icons/helper_command.h"
#include "icons/icon_cache.h"
#include "platform/filesystem.h"
#include "platform/interruption.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

namespace mivora::icons {

namespace {

// An entry as listed, with the key it is stored under: in a cache written
// elsewhere two keys may hold entries that name one application path, and each
// is restored as itself.
struct ListedEntry {
    std::string key;
    IconCacheEntry entry;
};

std::vector<ListedEntry> chooseEntries(const IconCache& cache, const std::optional<std::string>& target) {
    std::vector<ListedEntry> chosen;
    if (!target) {
        for (const auto& [key, entry] : cache)
            chosen.push_back({key, entry});
    } else {
        // "Notes.app/" as tab completion writes it finds the entry of "Notes.app".
        std::string wanted = core::lowercased(platform::droppingTrailingSlash(*target));
        for (const auto& [key, entry] : cache) {
            if (core::contains(core::lowercased(entry.appName), wanted) ||
                core::contains(core::lowercased(entry.appPath), wanted))
                chosen.push_back({key, entry});
        }
        if (chosen.empty()) throw core::ValidationError("No cached icon found matching '" + *target + "'");
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](const ListedEntry& a, const ListedEntry& b) {
        return precedesByAppName(a.entry, b.entry);
    });
    return chosen;
}

// The listed entry as it stands once its application's turn is taken: the cache
// is read again only when another run has written it since the last read. An
// entry that has gone, or that now names another application than the one
// whose turn is held, is no longer this one to restore.
std::optional<IconCacheEntry> entryInTurn(IconCacheRead& reading, const ListedEntry& listed) {
    if (!reading.isCurrent()) reading = readIconCache();
    auto found = findIconCacheEntry(reading.cache, listed.key);
    if (found == reading.cache.end()) return std::nullopt;
    const std::string& appPath = found->second.appPath;
    if (core::compareCanonically(platform::droppingTrailingSlash(appPath),
                                 platform::droppingTrailingSlash(listed.entry.appPath)) != 0)
        return std::nullopt;
    return found->second;
}

// The slot that fits the appearance of this moment; the appearance may change
// while a long batch runs, so it is read again for every entry.
const std::string& imageNameFor(const IconCacheEntry& entry) {
    if (entry.darkIconFileName && currentAppearance() == IconAppearance::dark) return *entry.darkIconFileName;
    return entry.iconFileName;
}

} // namespace

core::CommandConfiguration RestoreCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "restore";
    config.abstract = "Restore cached custom icons to apps";
    return config;
}

void RestoreCommand::declare(core::Arguments& arguments) {
    arguments.positional("target", target, "App name or path to restore (omit to restore all)");
    arguments.flag("dry-run", dryRun, "Show what would be done without making changes", {.shortName = 'd'});
    arguments.flag("verbose", verbose, "Show detailed output", {.shortName = 'v'});
}

std::unique_ptr<core::Reply> RestoreCommand::run() {
    IconCacheRead reading = readIconCache();
    if (reading.cache.empty()) {
        core::printLine("No cached icons to restore.");
        return nullptr;
    }
    const std::string& helperScript = core::helperScriptPath();
    const std::string& fileicon = core::fileiconPath();
    requireHelperFiles(helperScript, fileicon);

    // SIGINT and SIGTERM end the batch after the entry in hand: see platform::ChangeSession.
    platform::ChangeSession session;
    const auto entries = chooseEntries(reading.cache, target);
    int restored = 0, failed = 0, skipped = 0;
    size_t tried = 0;
    auto standing = [&] {
        if (dryRun || restored == 0) return std::string();
        return "Interrupted: " + std::to_string(restored) + " restored, " + std::to_string(failed) +
               " failed, " + std::to_string(skipped) + " skipped, " + std::to_string(entries.size() - tried) +
               " not tried.";
    };
    for (const auto& listed : entries) {
        session.describe(standing());
        session.check();
        ++tried;
        // Each application in its turn, with its entry as it stands then: a
        // set-icon or remove-icon that went first is not undone.
        std::optional<platform::FileLock> turn;
        std::optional<IconCacheEntry> current = listed.entry;
        if (!dryRun) {
            try {
                turn.emplace(takeApplicationTurn(listed.entry.appPath));
            } catch (const std::exception& error) {
                if (verbose)
                    core::printLine("  ✗ " + listed.entry.appName + " — " + core::userMessage(error));
                ++failed;
                continue;
            }
            current = entryInTurn(reading, listed);
        }
        if (!current) {
            if (verbose) core::printLine("  ⊘ " + listed.entry.appName + " — no longer cached");
            ++skipped;
            continue;
        }
        const IconCacheEntry& entry = *current;
        if (!platform::fileExists(entry.appPath)) {
            if (verbose) core::printLine("  ⊘ " + entry.appName + " — app not found at " + entry.appPath);
            ++skipped;
            continue;
        }
        auto iconFile = cachedImagePath(core::cacheDirectory(), imageNameFor(entry));
        if (!iconFile || !platform::fileExists(*iconFile)) {
            if (verbose) core::printLine("  ⊘ " + entry.appName + " — cached icon file missing");
            ++skipped;
            continue;
        }
        if (dryRun) {
            core::printLine("  → Would restore " + entry.appName);
            ++restored;
            continue;
        }
        try {
            platform::ChangeSession change;
            change.hold();
            runHelper(*turn, helperScript, fileicon, entry.appPath, *iconFile);
            ++restored;
            change.settle(standing());
            if (verbose) core::printLine("  ✓ " + entry.appName);
        } catch (const std::exception& error) {
            if (verbose) core::printLine("  ✗ " + entry.appName + " — " + core::userMessage(error));
            ++failed;
        }
    }
    session.describe(standing());
    core::printLine("");
    core::printLine(dryRun ? "Dry run: " + std::to_string(restored) + " icon(s) would be restored, " +
                                 std::to_string(skipped) + " skipped"
                           : std::to_string(restored) + " restored, " + std::to_string(failed) + " failed, " +
                                 std::to_string(skipped) + " skipped");
    return nullptr;
}

} // namespace mivora::icons
