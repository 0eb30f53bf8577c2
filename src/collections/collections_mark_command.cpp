/*
 * Implements `collections mark`. It checks the requested status, refusing done since that is the
 * job of `add`, and checks that the collection exists. It then resolves the application's name.
 * Inside LocalCollectionManifest::update it picks the entry to change, sets its status, reason and
 * timestamp, and writes it back. The reply reports the resulting key and entry in the shape
 * `collections status` uses.
 */
#include "collections/collections_mark_command.h"

#include "apps/app_lookup.h"
#include "collections/local_collection_store.h"
#include "core/errors.h"
#include "core/json_writer.h"

#include <tuple>
#include <utility>

namespace mivora::collections {

namespace {

// The installed application's name, else the argument as typed.
std::string installedName(const std::string& argument) {
    try {
        // Any failure of the lookup falls back to the typed argument, so an application no longer
        // installed can still be marked.
        return apps::findApp(argument).name;
    } catch (const std::exception&) {
        // Not installed here: the argument names the entry.
        return argument;
    }
}

// An entry of the application's slug, else one keyed exactly as typed, else a
// new one of that name: its key and its fields as they stand.
std::pair<std::string, LocalCollectionIconEntry>
entryToMark(const LocalCollectionManifest& manifest, const std::string& name, const std::string& typed) {
    std::string key = slugify(name);
    // The typed text becomes the key only when the name's slug is absent and the typed text is
    // already a key, so an argument that is itself a manifest key finds its entry even when
    // slugifying the resolved name gives another key.
    if (!manifest.icons.contains(key) && manifest.icons.contains(typed)) key = typed;
    if (auto existing = manifest.icons.find(key); existing != manifest.icons.end())
        return {key, existing->second};
    // With neither key present, a fresh entry under the name's slug is returned; it enters the
    // manifest only through the caller's insert_or_assign.
    LocalCollectionIconEntry entry;
    entry.appName = name;
    return {key, entry};
}

} // namespace

void CollectionMarkResponse::write(core::PrettyJSONWriter& out) const {
    entry.write(out);
}

std::string CollectionMarkResponse::text() const {
    std::string text = "✓ " + entry.appName + ": " + entry.status;
    if (entry.reason) text += " — " + *entry.reason;
    return text + "\n";
}

core::CommandConfiguration CollectionsMarkCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "mark";
    config.abstract = "Mark an app entry as pending, rejected, or skipped";
    config.discussion =
        "Lets an agent (or you) record why an icon is not done yet, so a resumed\n"
        "session knows what to retry.\n"
        "\n"
        "Examples:\n"
        "  mivora collections mark naruto Notion --status rejected --reason \"logo mutated\"\n"
        "  mivora collections mark naruto Xcode --status skipped --reason \"no extractable icon\"";
    return config;
}

void CollectionsMarkCommand::declare(core::Arguments& arguments) {
    arguments.positional("slug", slug, "Collection slug");
    arguments.positional("app", app, "App name (or app slug already in the manifest)");
    arguments.option("status", status, "New status: pending, rejected, or skipped");
    arguments.option("reason", reason, "Reason to record");
    arguments.flag("json", json, "Output JSON for agents");
}

std::unique_ptr<core::Reply> CollectionsMarkCommand::run() {
    auto newStatus = localCollectionIconStatus(status);
    // An unknown status yields no value, so misspellings and done both end in this one error.
    if (!newStatus || *newStatus == LocalCollectionIconStatus::done)
        throw core::ValidationError(
            "--status must be pending, rejected, or skipped (use `add` to mark done).");

    // Fails early with notFound, before any application lookup or manifest update is attempted.
    if (!LocalCollectionManifest::exists(slug)) throw LocalCollectionError::notFound(slug);

    const std::string name = installedName(app);
    // The key and the fields kept come from the manifest as it stands under its lock.
    std::string key;
    LocalCollectionIconEntry entry;
    LocalCollectionManifest::update(slug, [&](LocalCollectionManifest& manifest) {
        std::tie(key, entry) = entryToMark(manifest, name, app);
        entry.status = *newStatus;
        // --reason replaces the stored reason; omitting it clears any earlier one.
        entry.reason = reason;
        entry.updatedAt = manifestNow();
        manifest.icons.insert_or_assign(key, entry);
    });

    auto reply = std::make_unique<CollectionMarkResponse>();
    // key and entry were filled inside the update callback, so the reply shows exactly what was
    // written.
    reply->entry = CollectionStatusItem::of(key, entry);
    return reply;
}

} // namespace mivora::collections
