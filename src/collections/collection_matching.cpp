/*
 * Pairs collection icons with installed applications by slug. findInstalledAppBySlug scans the
 * list and slugs each name and bundle file name on every call. InstalledAppSlugIndex slugs them
 * once into a hash map from canonical slug to list position, so matchCollectionIconsToApps needs
 * one lookup per icon. The index keeps a reference to the list, so the list must outlive it.
 */
#include "collections/collection_matching.h"

#include "collections/local_collection_store.h"
#include "core/text.h"
#include "platform/filesystem.h"

namespace mivora::collections {

// The nested app and icon objects are written by their own write methods.
void CollectionMatch::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.key("app");
    app.write(out);
    out.key("icon");
    icon.write(out);
    out.endObject();
}

namespace {

// "/Applications/Foo.app" gives "Foo".
std::string bundleFileName(const apps::InstalledApp& app) {
    return platform::deletingPathExtension(platform::lastPathComponent(app.path));
}

} // namespace

std::optional<apps::InstalledApp> findInstalledAppBySlug(const std::string& appSlug,
                                                         const std::vector<apps::InstalledApp>& apps) {
    for (const auto& app : apps) {
        // Within one application, the name is tried before the file name. Across applications,
        // list order decides.
        if (core::canonicallyEqual(slugifyWithoutLimit(app.name), appSlug)) return app;
        if (core::canonicallyEqual(slugifyWithoutLimit(bundleFileName(app)), appSlug)) return app;
    }
    return std::nullopt;
}

InstalledAppSlugIndex::InstalledAppSlugIndex(const std::vector<apps::InstalledApp>& apps) : apps_(apps) {
    firstBySlug_.reserve(apps.size() * 2);
    // Applications in list order, each by its name and then its file name: the
    // first to claim a slug keeps it, as the search in list order would find it.
    for (size_t i = 0; i < apps.size(); ++i) {
        // try_emplace never replaces a key already present, so a slug stays with the earliest
        // application that claims it. When an application's name and file name slug alike, the
        // second call does nothing.
        firstBySlug_.try_emplace(core::canonicalForm(slugifyWithoutLimit(apps[i].name)), i);
        firstBySlug_.try_emplace(core::canonicalForm(slugifyWithoutLimit(bundleFileName(apps[i]))), i);
    }
}

const apps::InstalledApp* InstalledAppSlugIndex::find(std::string_view appSlug) const {
    auto found = firstBySlug_.find(core::canonicalForm(appSlug));
    // The pointer points into the vector passed to the constructor and is valid only while that
    // vector lives unchanged.
    return found == firstBySlug_.end() ? nullptr : &apps_[found->second];
}

std::vector<CollectionMatch> matchCollectionIconsToApps(const std::vector<catalog::IconCollectionIcon>& icons,
                                                        const std::vector<apps::InstalledApp>& apps) {
    // The index is built once per call and lives only as long as this function.
    const InstalledAppSlugIndex index(apps);
    std::vector<CollectionMatch> matches;
    for (const auto& icon : icons) {
        if (const apps::InstalledApp* app = index.find(icon.appSlug)) matches.push_back({icon, *app});
    }
    return matches;
}

} // namespace mivora::collections
