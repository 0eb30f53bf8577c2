/*
 * Implements the search-icons command. It declares the query, the two flags and the limit, rejects
 * a negative limit, runs CatalogAPI::search, and returns the ranked icons as a reply that renders
 * as numbered text or as JSON. An empty result is reported as CatalogAPIError::noResults instead
 * of an empty reply.
 */
#include "catalog/search_icons_command.h"

#include "catalog/catalog_api.h"
#include "core/errors.h"
#include "core/json_writer.h"

namespace mivora::catalog {

void SearchIconsResponse::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    // The count is taken from the list, so it always agrees with the icons written; the keys are
    // written in sorted order.
    out.member("count", static_cast<int64_t>(icons.size()));
    out.key("icons");
    out.beginArray();
    for (const auto& icon : icons)
        icon.write(out);
    out.endArray();
    out.member("query", query);
    out.endObject();
}

std::string SearchIconsResponse::text() const {
    std::string text = "Catalog results for \"" + query + "\" (" + std::to_string(icons.size()) + "):\n";
    for (size_t i = 0; i < icons.size(); ++i) {
        // The printed index equals the icon's id, since search numbers its results from 0 in this
        // same order.
        text += "  [" + std::to_string(i) + "] " + icons[i].appName + " (" +
                std::to_string(icons[i].downloads) + " downloads)\n";
        text += "       icns: " + icons[i].icnsUrl + "\n";
    }
    return text;
}

core::CommandConfiguration SearchIconsCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "search-icons";
    config.abstract = "Search the Mivora icon catalog";
    config.discussion = "Search the Mivora icon catalog (self-hosted origin). No API key required.\n"
                        "\n"
                        "Examples:\n"
                        "  mivora search-icons notion\n"
                        "  mivora search-icons \"notion yellow\" --json\n"
                        "  mivora search-icons safari --liquid-glass";
    return config;
}

void SearchIconsCommand::declare(core::Arguments& arguments) {
    arguments.positional("query", query, "Search query (app name, style, color, etc.)");
    arguments.flag("json", json, "Output JSON for agents");
    arguments.flag("liquid-glass", liquidGlass, "Only return Liquid Glass style icons");
    // Without the option, the field's initial value of 20 is used.
    arguments.option("limit", limit, "Maximum number of results", {.hasDefault = true});
}

std::unique_ptr<core::Reply> SearchIconsCommand::run() {
    // A count cannot be negative; say so instead of searching for nothing.
    if (limit < 0)
        throw core::ValidationError("The limit must be zero or more, not " + std::to_string(limit) + ".");
    auto reply = std::make_unique<SearchIconsResponse>();
    reply->query = query;
    reply->icons = CatalogAPI::search(query, limit, liquidGlass);
    // Because of this check, a successful reply always holds at least one icon.
    if (reply->icons.empty()) throw CatalogAPIError::noResults();
    return reply;
}

} // namespace mivora::catalog
