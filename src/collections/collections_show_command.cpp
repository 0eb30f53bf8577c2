/*
 * Builds and renders the reply of the show command: run resolves the slug to a collection detail
 * and, with --installed, narrows its icons to those matched against the applications on this
 * machine. write and text only read the filled reply; write hands the whole JSON object to the
 * detail's own writer.
 */
#include "collections/collections_show_command.h"

#include "apps/app_discovery.h"
#include "collections/collection_matching.h"
#include "collections/collection_source.h"
#include "core/json_writer.h"

namespace mivora::collections {

void CollectionShowResponse::write(core::PrettyJSONWriter& out) const {
    collection.write(out);
}

std::string CollectionShowResponse::text() const {
    // The text form is a header line, the description, an icon count, then two lines per icon: "
    // Name [slug]" and the indented URL on the next line.
    std::string text = collection.name + " (" + collection.slug + ")\n" + collection.description + "\n";
    text += "Icons (" + std::to_string(collection.icons.size()) + "):\n";
    for (const auto& icon : collection.icons)
        text += "  " + icon.appName + " [" + icon.appSlug + "]\n    " + icon.iconUrl + "\n";
    return text;
}

core::CommandConfiguration CollectionsShowCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "show";
    config.abstract = "Show icons in one style collection";
    return config;
}

void CollectionsShowCommand::declare(core::Arguments& arguments) {
    arguments.positional("slug", slug, "Collection slug, e.g. sunlight, paper, anime");
    arguments.flag("installed", installed, "Only include icons that match installed apps");
    arguments.flag("dock", dock, "Match only apps pinned in the Dock when using --installed");
    arguments.flag("json", json, "Output JSON for agents");
}

std::unique_ptr<core::Reply> CollectionsShowCommand::run() {
    auto reply = std::make_unique<CollectionShowResponse>();
    reply->collection = resolveCollection(slug).detail;
    if (installed) {
        auto& icons = reply->collection.icons;
        // Matching reads the full icon list before it is cleared. --dock only takes effect here,
        // so without --installed it changes nothing.
        auto matches = matchCollectionIconsToApps(icons, apps::listInstalledApps(std::nullopt, dock));
        icons.clear();
        // The icons are rebuilt in the order of the matches, moved out of them, so every unmatched
        // icon is dropped.
        for (auto& match : matches)
            icons.push_back(std::move(match.icon));
    }
    return reply;
}

} // namespace mivora::collections
