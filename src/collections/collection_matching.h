// Pairing of collection icons with the applications on this Mac: an icon goes
// to the first application whose name, or whose bundle's file name, turns into
// the icon's appSlug. Works on the two lists it is given; reads nothing.
#pragma once

#include "apps/installed_app.h"
#include "catalog/icon_collections.h"
#include "core/json_writer.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mivora::collections {

struct CollectionMatch {
    catalog::IconCollectionIcon icon;
    apps::InstalledApp app;

    // {"app": …, "icon": …}, as a dry run lists it.
    void write(core::PrettyJSONWriter& out) const;
    bool operator==(const CollectionMatch&) const = default;
};

// The first application, in list order, whose name or bundle file name (the
// last path component without its extension) slugs to `appSlug` exactly.
std::optional<apps::InstalledApp> findInstalledAppBySlug(const std::string& appSlug,
                                                         const std::vector<apps::InstalledApp>& apps);

// The applications by the slugs they answer to, built once for a whole list of
// icons: each application's name and bundle file name are slugged once, not once
// per icon. find gives what findInstalledAppBySlug gives. The list must outlive
// the index, which points into it.
class InstalledAppSlugIndex {
public:
    explicit InstalledAppSlugIndex(const std::vector<apps::InstalledApp>& apps);
    // The first application, in list order, whose name or bundle file name slugs
    // to `appSlug` (canonically equal); nothing when none does.
    const apps::InstalledApp* find(std::string_view appSlug) const;

private:
    const std::vector<apps::InstalledApp>& apps_;
    std::unordered_map<std::string, size_t> firstBySlug_; // canonical slug → index in apps_
};

// One pair per icon that finds an application, in the icons' order.
std::vector<CollectionMatch> matchCollectionIconsToApps(const std::vector<catalog::IconCollectionIcon>& icons,
                                                        const std::vector<apps::InstalledApp>& apps);

} // namespace mivora::collections
