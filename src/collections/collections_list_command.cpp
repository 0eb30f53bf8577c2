/*
 * Implements `collections list`. Local collection summaries are gathered first, then the catalog's
 * list is fetched. A catalog failure becomes remoteError when local collections exist; otherwise
 * it ends the command. Both the JSON and the text show local collections only when there are any,
 * and the text shows the catalog's error in place of its list.
 */
#include "collections/collections_list_command.h"

#include "collections/collection_source.h"
#include "core/errors.h"
#include "core/json_writer.h"

#include <exception>

namespace mivora::collections {

namespace {

void writeSummaries(core::PrettyJSONWriter& out,
                    const std::vector<catalog::IconCollectionSummary>& summaries) {
    out.beginArray();
    for (const auto& summary : summaries)
        summary.write(out);
    out.endArray();
}

std::string entryLines(const catalog::IconCollectionSummary& summary) {
    return "  " + summary.slug + " — " + summary.name + "\n";
}

} // namespace

void CollectionsListResponse::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.key("collections");
    writeSummaries(out, collections);
    // count covers the remote collections only, not the local ones.
    out.member("count", static_cast<int>(collections.size()));
    if (!localCollections.empty()) {
        out.key("localCollections");
        writeSummaries(out, localCollections);
    }
    out.member("remoteError", remoteError);
    out.endObject();
}

std::string CollectionsListResponse::text() const {
    std::string text;
    if (!localCollections.empty()) {
        text += "Local collections (" + std::to_string(localCollections.size()) + "):\n";
        for (const auto& summary : localCollections) {
            text += entryLines(summary);
            if (!summary.description.empty()) text += "    " + summary.description + "\n";
        }
        text += "\n";
    }
    // When the catalog failed, the text ends after the error line, so no remote header with a zero
    // count is printed.
    if (remoteError) return text + "Could not load remote collections: " + *remoteError + "\n";
    text += "Collections (" + std::to_string(collections.size()) + "):\n";
    for (const auto& summary : collections)
        text += entryLines(summary) + "    " + summary.description + "\n";
    return text;
}

core::CommandConfiguration CollectionsListCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "list";
    config.abstract = "List available style collections";
    return config;
}

void CollectionsListCommand::declare(core::Arguments& arguments) {
    arguments.flag("json", json, "Output JSON for agents");
}

std::unique_ptr<core::Reply> CollectionsListCommand::run() {
    auto reply = std::make_unique<CollectionsListResponse>();
    reply->localCollections = localCollectionSummaries();
    try {
        reply->collections = catalog::listCollections();
    } catch (const std::exception& error) {
        // With nothing local to show, the catalog's failure is the command's.
        if (reply->localCollections.empty()) throw;
        reply->remoteError = core::userMessage(error);
    }
    return reply;
}

} // namespace mivora::collections
