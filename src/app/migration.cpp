/*
 * Moves the program's data out of a legacy directory into the current locations at start-up. Four
 * subfolders are merged entry by entry, and one cache file is moved, always letting an item
 * already at the destination win and deleting the legacy copy. The legacy directory is deleted
 * only when it is empty or holds nothing but .DS_Store. Every error is swallowed, so a failed step
 * leaves data in place and never stops start-up.
 */
#include "app/migration.h"

#include "core/locations.h"
#include "platform/filesystem.h"

#include <string>

namespace mivora::app {

namespace fs = platform;

namespace {

// Each entry is tried on its own, so one failing move or removal does not stop the rest.
void migrateFolder(const std::string& legacy, const std::string& destination) {
    if (!fs::isDirectory(legacy) && !fs::fileExists(legacy)) return;
    fs::tryCreateDirectories(destination);
    if (auto entries = fs::listDirectory(legacy)) {
        for (const auto& name : *entries) {
            std::string from = fs::joinPath(legacy, name);
            std::string to = fs::joinPath(destination, name);
            try {
                // The destination's own item wins; the legacy copy goes.
                if (fs::fileExists(to) || fs::isSymbolicLink(to))
                    fs::removeItem(from);
                else
                    fs::moveItem(from, to);
            } catch (...) {
            }
        }
    }
    auto left = fs::listDirectory(legacy);
    // A failed listing, or any entry left behind, keeps the legacy folder.
    if (left && left->empty()) fs::removeItemQuietly(legacy);
}

} // namespace

void migrateLegacyData() {
    try {
        const std::string legacy = core::legacyDataDirectory();
        // A symbolic link also counts as a legacy directory being present.
        if (!fs::fileExists(legacy) && !fs::isSymbolicLink(legacy)) return;

        // First use of the locations: this creates the four folders.
        const std::string& appSupport = core::appSupportDirectory();
        const std::string& caches = core::cachesDirectory();
        const std::string& cache = core::cacheDirectory();
        const std::string& config = core::configDirectory();

        // History and favorites both go under the application-support folder; cache and config go
        // to their own folders.
        const std::pair<const char*, std::string> folders[] = {
            {"cache", cache},
            {"history", fs::joinPath(appSupport, "history")},
            {"favorites", fs::joinPath(appSupport, "favorites")},
            {"config", config},
        };
        for (const auto& [name, destination] : folders)
            migrateFolder(fs::joinPath(legacy, name), destination);

        std::string legacyFetchCache = fs::joinPath(legacy, "icon_fetch_cache.json");
        if (fs::fileExists(legacyFetchCache)) {
            std::string destination = fs::joinPath(caches, "icon_fetch_cache.json");
            try {
                // The same rule as migrateFolder: an existing destination file wins and the legacy
                // copy is deleted.
                if (fs::fileExists(destination))
                    fs::removeItem(legacyFetchCache);
                else
                    fs::moveItem(legacyFetchCache, destination);
            } catch (...) {
            }
        }

        // A folder we cannot list is left in place rather than deleted blind.
        auto entries = fs::listDirectory(legacy);
        if (!entries) return;
        // Any entry besides .DS_Store keeps the legacy folder, so only an empty folder or one
        // holding nothing but .DS_Store is removed.
        for (const auto& name : *entries) {
            if (name != ".DS_Store") return;
        }
        fs::removeItemQuietly(legacy);
    } catch (...) {
        // Start-up always goes on.
    }
}

} // namespace mivora::app
