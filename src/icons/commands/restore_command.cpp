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

struct RestoreCounts {
    int restored = 0; // in a dry run: would be restored
    int failed = 0;
    int skipped = 0;
    size_t tried = 0;
};

// The line a signal that ends the batch leaves: what the batch restored so far.
// Nothing in a dry run or before the first icon went back on.
std::string standingOf(const RestoreCounts& counts, size_t total, bool dryRun) {
    if (dryRun || counts.restored == 0) return std::string();
    return "Interrupted: " + std::to_string(counts.restored) + " restored, " + std::to_string(counts.failed) +
           " failed, " + std::to_string(counts.skipped) + " skipped, " +
           std::to_string(total - counts.tried) + " not tried.";
}

// What became of one entry, and the line that says so.
struct EntryOutcome {
    enum class Kind { restored, wouldRestore, skipped, failed };
    Kind kind;
    std::string line;

    static EntryOutcome skipped(const std::string& name, const std::string& why) {
        return {Kind::skipped, "  ⊘ " + name + " — " + why};
    }
    static EntryOutcome failed(const std::string& name, const std::exception& error) {
        return {Kind::failed, "  ✗ " + name + " — " + core::userMessage(error)};
    }
};

void count(RestoreCounts& counts, EntryOutcome::Kind kind) {
    switch (kind) {
    case EntryOutcome::Kind::restored:
    case EntryOutcome::Kind::wouldRestore:
        ++counts.restored;
        break;
    case EntryOutcome::Kind::skipped:
        ++counts.skipped;
        break;
    case EntryOutcome::Kind::failed:
        ++counts.failed;
        break;
    }
}

// Puts one listed entry's image back on its application, in the application's
// turn and from the entry as it stands then: a set-icon or remove-icon that
// went first is not undone. `standing` is what stands once it is back on.
EntryOutcome restoreEntry(IconCacheRead& reading, const ListedEntry& listed, bool dryRun,
                          const std::string& standing) {
    std::optional<platform::FileLock> turn;
    std::optional<IconCacheEntry> current = listed.entry;
    if (!dryRun) {
        try {
            turn.emplace(takeApplicationTurn(listed.entry.appPath));
        } catch (const std::exception& error) {
            return EntryOutcome::failed(listed.entry.appName, error);
        }
        current = entryInTurn(reading, listed);
    }
    if (!current) return EntryOutcome::skipped(listed.entry.appName, "no longer cached");
    const IconCacheEntry& entry = *current;
    if (!platform::fileExists(entry.appPath))
        return EntryOutcome::skipped(entry.appName, "app not found at " + entry.appPath);
    auto iconFile = cachedImagePath(core::cacheDirectory(), imageNameFor(entry));
    if (!iconFile || !platform::fileExists(*iconFile))
        return EntryOutcome::skipped(entry.appName, "cached icon file missing");
    if (dryRun) return {EntryOutcome::Kind::wouldRestore, "  → Would restore " + entry.appName};
    try {
        platform::ChangeSession change;
        change.hold();
        runHelper(*turn, core::helperScriptPath(), core::fileiconPath(), entry.appPath, *iconFile);
        change.settle(standing);
        return {EntryOutcome::Kind::restored, "  ✓ " + entry.appName};
    } catch (const std::exception& error) {
        return EntryOutcome::failed(entry.appName, error);
    }
}

// The line of each entry as the batch goes: what a dry run would do always,
// the rest on request (-v).
void showProgress(const EntryOutcome& outcome, bool verbose) {
    if (verbose || outcome.kind == EntryOutcome::Kind::wouldRestore) core::printLine(outcome.line);
}

struct RestoreReply : core::TextOnlyReply {
    bool nothingCached = false;
    bool dryRun = false;
    RestoreCounts counts;

    std::string text() const override {
        if (nothingCached) return "No cached icons to restore.\n";
        std::string restored = std::to_string(counts.restored);
        std::string skipped = std::to_string(counts.skipped) + " skipped";
        return "\n" +
               (dryRun ? "Dry run: " + restored + " icon(s) would be restored, " + skipped
                       : restored + " restored, " + std::to_string(counts.failed) + " failed, " + skipped) +
               "\n";
    }
};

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
        auto reply = std::make_unique<RestoreReply>();
        reply->nothingCached = true;
        return reply;
    }
    requireHelperFiles(core::helperScriptPath(), core::fileiconPath());
    return changing.run([&](platform::ChangeSession& change) { return restoreChosen(change, reading); });
}

void RestoreCommand::afterReply() {
    changing.finish();
}

std::unique_ptr<core::Reply> RestoreCommand::restoreChosen(platform::ChangeSession& session,
                                                           IconCacheRead& reading) const {
    const auto entries = chooseEntries(reading.cache, target);
    auto reply = std::make_unique<RestoreReply>();
    reply->dryRun = dryRun;
    RestoreCounts& counts = reply->counts;
    for (const auto& listed : entries) {
        session.describe(standingOf(counts, entries.size(), dryRun));
        session.check();
        ++counts.tried;
        RestoreCounts onceRestored = counts;
        ++onceRestored.restored;
        EntryOutcome outcome =
            restoreEntry(reading, listed, dryRun, standingOf(onceRestored, entries.size(), dryRun));
        count(counts, outcome.kind);
        showProgress(outcome, verbose);
    }
    session.describe(standingOf(counts, entries.size(), dryRun));
    return reply;
}

} // namespace mivora::icons
