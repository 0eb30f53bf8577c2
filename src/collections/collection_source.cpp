/*
 * Turns local collection manifests into the catalog's detail and summary types, and resolves a
 * slug to a collection. resolveCollection prefers the local manifest and uses
 * catalog::getCollection only when no local collection has that slug. The resulting
 * ResolvedCollection carries the manifest only in the local case. darkVariantFile and the apply
 * command use that to tell local collections from catalog ones.
 */
#include "collections/collection_source.h"

#include "platform/filesystem.h"

#include <algorithm>
#include <exception>

namespace mivora::collections {

namespace {

// The number of leading icons that become previews.
constexpr size_t kPreviewIconCount = 4;

} // namespace

catalog::IconCollectionDetail localCollectionDetail(const LocalCollectionManifest& manifest,
                                                    const std::string& folderSlug) {
    catalog::IconCollectionDetail detail;
    detail.slug = manifest.slug;
    detail.name = manifest.name;
    detail.description = manifest.description;
    detail.accent = manifest.accent;
    // Icons follow the manifest map's own order, which also decides which icons become previews.
    for (const auto& [appSlug, entry] : manifest.icons) {
        // An icon address is a file in the collection's folder: a key that names
        // none (empty, or a path) has no icon to show or apply.
        if (entry.status != LocalCollectionIconStatus::done ||
            !LocalCollectionManifest::isUsableIconKey(appSlug))
            continue;
        detail.icons.push_back(
            {appSlug, entry.appName, LocalCollectionManifest::iconFileURL(folderSlug, appSlug)});
    }
    // A collection with fewer icons than four previews them all: two icons give two previews.
    size_t previews = std::min(detail.icons.size(), kPreviewIconCount);
    detail.previewIcons.assign(detail.icons.begin(), detail.icons.begin() + static_cast<long>(previews));
    return detail;
}

std::vector<catalog::IconCollectionSummary> localCollectionSummaries() {
    std::vector<catalog::IconCollectionSummary> summaries;
    for (const std::string& name : LocalCollectionManifest::listSlugs()) {
        try {
            // Each summary is taken from the full detail, so it counts only icons that are done
            // and have usable keys.
            summaries.push_back(localCollectionDetail(LocalCollectionManifest::load(name), name).summary());
        } catch (const std::exception&) {
            // An unreadable manifest leaves its collection out; the others are still listed.
        }
    }
    return summaries;
}

ResolvedCollection resolveCollection(const std::string& slug) {
    // A local collection is preferred over a catalog collection with the same slug.
    if (LocalCollectionManifest::exists(slug)) {
        std::optional<LocalCollectionManifest> manifest;
        try {
            manifest = LocalCollectionManifest::load(slug);
        } catch (const platform::FileSystemError&) {
            // The manifest can disappear between the existence check and the load. That case is
            // reported as a missing collection, and any other filesystem failure is rethrown
            // unchanged.
            if (!LocalCollectionManifest::exists(slug)) throw LocalCollectionError::notFound(slug);
            throw;
        }
        catalog::IconCollectionDetail detail = localCollectionDetail(*manifest, slug);
        return {std::move(detail), std::move(manifest)};
    }
    return {catalog::getCollection(slug), std::nullopt};
}

std::optional<std::string> darkVariantFile(const ResolvedCollection& collection, const std::string& slug,
                                           const std::string& appSlug) {
    // A catalog collection has no manifest and so no dark variant. A dark file is returned only
    // when the entry is marked dark and its staged file is on disk.
    if (!collection.manifest) return std::nullopt;
    auto entry = collection.manifest->icons.find(appSlug);
    if (entry == collection.manifest->icons.end() || !entry->second.dark) return std::nullopt;
    auto path = LocalCollectionManifest::stagedIconFile(slug, appSlug, true);
    if (!path || !platform::fileExists(*path)) return std::nullopt;
    return path;
}

} // namespace mivora::collections
