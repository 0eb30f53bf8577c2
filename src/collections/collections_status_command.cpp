/*
 * Reports the progress of one local collection. run loads the manifest, throwing when it does not
 * exist. countEntries then fills the per-status counters and a name-sorted entry list, and
 * appsWithoutEntry lists the installed or Dock applications whose slugified name is not a manifest
 * key. The publication fields come from the manifest's publish record. write emits keys in
 * alphabetical order, while text prints the counts, one marked line per entry, and a shortened
 * list of the applications without an entry.
 */
#include "collections/collections_status_command.h"

#include "apps/app_discovery.h"
#include "collections/local_collection_store.h"
#include "core/json_writer.h"
#include "core/text.h"

#include <algorithm>

namespace mivora::collections {

namespace {

// How many names the text line shows before it cuts the list short.
constexpr size_t kNamesShown = 12;

// The three known status strings get their own mark; any other value, "skipped" included, falls
// through to ⊘.
const char* statusMark(const std::string& status) {
    if (status == "done") return "✓";
    if (status == "pending") return "…";
    if (status == "rejected") return "✗";
    return "⊘";
}

// Every entry, by its application's name, and the count of each status.
void countEntries(const LocalCollectionManifest& manifest, CollectionStatusResponse& reply) {
    // Each entry is listed once and adds one to the counter for its status; the switch has no
    // default branch.
    for (const auto& [key, entry] : manifest.icons) {
        reply.icons.push_back(CollectionStatusItem::of(key, entry));
        switch (entry.status) {
        case LocalCollectionIconStatus::done:
            ++reply.done;
            break;
        case LocalCollectionIconStatus::pending:
            ++reply.pending;
            break;
        case LocalCollectionIconStatus::rejected:
            ++reply.rejected;
            break;
        case LocalCollectionIconStatus::skipped:
            ++reply.skipped;
            break;
        }
    }
    // total is taken from the length of the list, not from the sum of the counters.
    reply.total = static_cast<int64_t>(reply.icons.size());
    // A stable sort keeps the manifest's iteration order for names that compare equal without
    // case, e.g. "Notes" and "notes".
    std::stable_sort(reply.icons.begin(), reply.icons.end(), [](const auto& a, const auto& b) {
        return core::localizedCaseInsensitiveCompare(a.appName, b.appName) < 0;
    });
}

// The names of the applications (in the Dock, or installed) whose slug has no entry, sorted.
std::vector<std::string> appsWithoutEntry(const LocalCollectionManifest& manifest, bool dock) {
    std::vector<std::string> names;
    for (const auto& app : apps::listInstalledApps(std::nullopt, dock)) {
        // An application counts as covered only when the slug of its name is exactly a manifest
        // key.
        if (!manifest.icons.contains(slugify(app.name))) names.push_back(app.name);
    }
    std::stable_sort(names.begin(), names.end(), core::CanonicalOrder());
    return names;
}

} // namespace

CollectionStatusItem CollectionStatusItem::of(const std::string& appSlug,
                                              const LocalCollectionIconEntry& entry) {
    // The brace order follows the field order: appSlug, appName, status, dark, reason.
    return {appSlug, entry.appName, rawValue(entry.status), entry.dark, entry.reason};
}

void CollectionStatusItem::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.member("appName", appName);
    out.member("appSlug", appSlug);
    out.member("dark", dark);
    out.member("reason", reason);
    out.member("status", status);
    out.endObject();
}

// dock is not written to JSON; it only chooses a word in the text form.
void CollectionStatusResponse::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.member("directory", directory);
    out.member("done", done);
    out.key("icons");
    out.beginArray();
    for (const auto& item : icons)
        item.write(out);
    out.endArray();
    out.key("installedAppsWithoutEntry");
    out.beginArray();
    for (const auto& appName : installedAppsWithoutEntry)
        out.value(appName);
    out.endArray();
    out.member("kind", kind);
    out.member("name", name);
    out.member("pending", pending);
    out.member("published", published);
    out.member("rejected", rejected);
    out.member("remoteSlug", remoteSlug);
    out.member("skipped", skipped);
    out.member("slug", slug);
    out.member("total", total);
    out.endObject();
}

std::string CollectionStatusResponse::text() const {
    std::string text = name + " (" + slug + ") — local collection\n";
    text += "  " + std::to_string(done) + " done · " + std::to_string(pending) + " pending · " +
            std::to_string(rejected) + " rejected · " + std::to_string(skipped) + " skipped\n";
    // The publication line appears only when the manifest holds a remote slug.
    if (remoteSlug) text += "  Published as: " + *remoteSlug + "\n";
    for (const auto& item : icons) {
        text += std::string("  ") + statusMark(item.status) + " " + item.appName;
        if (item.dark) text += " (+dark)";
        if (item.reason) text += " — " + *item.reason;
        text += "\n";
    }
    const auto& missing = installedAppsWithoutEntry;
    if (!missing.empty()) {
        // With 15 missing applications, the first 12 are shown, the count reads (15), and ", …" is
        // appended.
        std::vector<std::string> shown(missing.begin(),
                                       missing.begin() + std::min(missing.size(), kNamesShown));
        text += std::string("  ") + (dock ? "Dock" : "Installed") + " apps without an entry (" +
                std::to_string(missing.size()) + "): " + core::joinStrings(shown, ", ");
        if (missing.size() > kNamesShown) text += ", …";
        text += "\n";
    }
    return text;
}

core::CommandConfiguration CollectionsStatusCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "status";
    config.abstract = "Show generation progress for a local collection";
    return config;
}

void CollectionsStatusCommand::declare(core::Arguments& arguments) {
    arguments.positional("slug", slug, "Collection slug");
    arguments.flag("dock", dock, "Compare against Dock apps (default: all installed apps)");
    arguments.flag("json", json, "Output JSON for agents");
}

std::unique_ptr<core::Reply> CollectionsStatusCommand::run() {
    // The existence check comes first so that a missing slug raises notFound rather than whatever
    // load would throw.
    if (!LocalCollectionManifest::exists(slug)) throw LocalCollectionError::notFound(slug);
    const LocalCollectionManifest manifest = LocalCollectionManifest::load(slug);

    auto reply = std::make_unique<CollectionStatusResponse>();
    reply->slug = manifest.slug;
    reply->name = manifest.name;
    reply->directory = LocalCollectionManifest::collectionDirectory(slug);
    countEntries(manifest, *reply);
    reply->installedAppsWithoutEntry = appsWithoutEntry(manifest, dock);
    reply->dock = dock;
    reply->remoteSlug = manifest.publish.remoteSlug;
    // published is derived from the remote slug alone; the publish token is not consulted here.
    reply->published = reply->remoteSlug.has_value();
    return reply;
}

} // namespace mivora::collections
