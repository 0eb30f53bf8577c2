/*
 * Implements `collections apply`. It resolves a collection, matches its icons to installed
 * applications (all of them, or only those in the Dock), and then either lists the matches as a
 * dry run or applies each icon. run checks --limit and hands apply to `changing`, which afterReply
 * finishes. applyAll records one result per match and counts successes and failures. It turns an
 * interruption into an Interrupted that carries a progress line. Local icons are read from the
 * collection's folder, and catalog icons are downloaded.
 */
#include "collections/collections_apply_command.h"

#include "apps/app_discovery.h"
#include "catalog/catalog_api.h"
#include "collections/collection_source.h"
#include "core/errors.h"
#include "core/json_writer.h"
#include "core/locations.h"
#include "icons/icon_applier.h"
#include "platform/file_url.h"
#include "platform/filesystem.h"
#include "platform/interruption.h"

#include <algorithm>
#include <exception>

namespace mivora::collections {

// The nested app and icon objects are written by their own write methods.
void CollectionApplyItemResult::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.key("app");
    app.write(out);
    out.member("appliedToBundle", appliedToBundle);
    out.member("cachedFile", cachedFile);
    out.member("error", error);
    out.key("icon");
    icon.write(out);
    out.member("message", message);
    out.member("success", success);
    out.endObject();
}

// "matches" appears only on a dry run. "success" is true exactly when no item failed.
void ApplyCollectionResponse::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.member("appearance", appearance);
    out.member("applied", applied);
    out.key("collection");
    collection.write(out);
    out.member("dryRun", dryRun);
    out.member("failed", failed);
    out.member("matched", matched);
    if (matches) {
        out.key("matches");
        out.beginArray();
        for (const auto& match : *matches)
            match.write(out);
        out.endArray();
    }
    out.key("results");
    out.beginArray();
    for (const auto& item : results)
        item.write(out);
    out.endArray();
    out.member("skipped", skipped);
    out.member("source", source);
    out.member("success", failed == 0);
    out.endObject();
}

std::string ApplyCollectionResponse::text() const {
    // Dry-run text lists each pair as the application's name, the icon's app name and the
    // application's path.
    if (matches) {
        std::string text = "Dry run: " + std::to_string(matches->size()) + " installed match(es) for " +
                           collection.name + " [" + source + "]\n";
        for (const auto& match : *matches)
            text += "  " + match.app.name + " ← " + match.icon.appName + "\n    " + match.app.path + "\n";
        return text;
    }
    if (failed == 0) return "✓ Applied " + std::to_string(applied) + " " + collection.name + " icon(s).\n";
    std::string text = "Applied " + std::to_string(applied) + " " + collection.name + " icon(s); " +
                       std::to_string(failed) + " failed.\n";
    for (const auto& item : results) {
        if (!item.success)
            text += "  ✗ " + item.app.name + ": " + item.error.value_or("unknown error") + "\n";
    }
    return text;
}

core::CommandConfiguration CollectionsApplyCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "apply";
    config.abstract = "Apply a style collection to matching installed apps";
    config.discussion = "Matches collection icons to installed apps by slugified app name. Use --dry-run\n"
                        "first to see exactly what an agent would change.";
    return config;
}

void CollectionsApplyCommand::declare(core::Arguments& arguments) {
    arguments.positional("slug", slug, "Collection slug, e.g. sunlight, paper, anime");
    arguments.flag("dock", dock, "Only apply to apps pinned in the Dock");
    arguments.flag("dry-run", dryRun, "Show matching apps without applying icons", {.shortName = 'd'});
    arguments.option("limit", limit, "Maximum number of matches to apply");
    arguments.option("appearance", appearance,
                     "Appearance slot: light or dark (default: current system appearance)");
    arguments.flag("quit", quit, "Quit each app before applying");
    arguments.flag("no-refresh", noRefresh,
                   "Skip the post-apply refresh (run `mivora refresh-dock` once after batching)");
    arguments.flag("json", json, "Output JSON for agents");
}

CollectionApplyItemResult CollectionsApplyCommand::applyItem(const CollectionMatch& match,
                                                             const ResolvedCollection& collection) const {
    // Only a local collection's icons are files of this machine, and only those
    // inside its own folder; an address that the catalog gives is always
    // fetched, never read from the disk.
    std::optional<std::string> localFile;
    if (collection.manifest) {
        localFile = LocalCollectionManifest::stagedIconFile(slug, match.icon.appSlug);
        // A local icon whose staged file is missing throws. applyAll catches this and records it
        // as the item's error, naming the path where the file was expected.
        if (!localFile) {
            throw core::CLIError::fileNotFound("Icon file not found: " +
                                               LocalCollectionManifest::iconPath(slug, match.icon.appSlug));
        }
    }
    // Removed when the item is done with it, however it ended.
    std::optional<platform::OwnedItem> downloaded;
    // The downloaded file lives in the optional and is released when the function returns or
    // throws.
    if (!localFile) downloaded.emplace(catalog::CatalogAPI::download(match.icon.iconUrl, "png"));
    const std::string& iconFile = localFile ? *localFile : downloaded->path();

    std::optional<std::string> darkFile;
    if (localFile && !appearance) darkFile = darkVariantFile(collection, slug, match.icon.appSlug);
    // An explicit --appearance wins. Otherwise, a local collection with a dark file applies the
    // main icon to the light slot, and the dark file follows in the dark slot. Without a dark
    // file, the current system appearance is used.
    icons::IconAppearance slot = appearance ? *appearance
                                 : darkFile ? icons::IconAppearance::light
                                            : icons::currentAppearance();

    icons::ApplyIconResult result = icons::applyIcon(match.app, iconFile, slot, core::cacheDirectory(),
                                                     core::helperScriptPath(), core::fileiconPath(), quit);
    // The dark apply passes false where the first apply passes `quit`, and its result is not kept.
    // A throw from it still turns the whole item into an error.
    if (darkFile) {
        icons::applyIcon(match.app, *darkFile, icons::IconAppearance::dark, core::cacheDirectory(),
                         core::helperScriptPath(), core::fileiconPath(), false);
    }
    return {.icon = match.icon,
            .app = match.app,
            .success = true,
            .appliedToBundle = result.appliedToBundle,
            .cachedFile = result.cachedFile,
            .message = result.message};
}

std::vector<CollectionMatch>
CollectionsApplyCommand::matchesToApply(const catalog::IconCollectionDetail& detail) const {
    std::vector<CollectionMatch> matches =
        matchCollectionIconsToApps(detail.icons, apps::listInstalledApps(std::nullopt, dock));
    // The limit keeps the first matches in icon order: 10 matches with --limit 3 keep the first 3.
    if (limit && static_cast<size_t>(*limit) < matches.size()) matches.resize(static_cast<size_t>(*limit));
    return matches;
}

void CollectionsApplyCommand::applyAll(const std::vector<CollectionMatch>& matches,
                                       const ResolvedCollection& collection, platform::ChangeSession& session,
                                       ApplyCollectionResponse& response) const {
    // Empty until something has been applied. With 5 matches, 2 applied and 1 failed, it reads
    // "Interrupted: 2 applied, 1 failed, 2 not tried."
    auto standing = [&] {
        if (response.applied == 0) return std::string();
        size_t tried = static_cast<size_t>(response.applied + response.failed);
        return "Interrupted: " + std::to_string(response.applied) + " applied, " +
               std::to_string(response.failed) + " failed, " + std::to_string(matches.size() - tried) +
               " not tried.";
    };
    for (const auto& match : matches) {
        CollectionApplyItemResult item{.icon = match.icon, .app = match.app};
        // Cleared for each item: a signal then carries a line only when this
        // item's apply went through (the engine settles with one).
        session.describe("");
        try {
            session.check();
            item = applyItem(match, collection);
        } catch (const platform::Interrupted& stopped) {
            // An interruption whose own standing is non-empty means this item's apply went
            // through. It is counted as applied before the new line is built.
            if (!stopped.standing().empty()) ++response.applied;
            throw platform::Interrupted(stopped.signal(), standing());
        } catch (const std::exception& error) {
            // Any other failure becomes this item's error, and the loop goes on to the next match.
            item.error = core::userMessage(error);
        }
        (item.success ? response.applied : response.failed) += 1;
        response.results.push_back(std::move(item));
    }
    // After a full pass, the session is left with the final standing, which is empty when nothing
    // was applied.
    session.describe(standing());
}

std::unique_ptr<core::Reply> CollectionsApplyCommand::run() {
    // A zero or negative limit is refused before any session starts.
    if (limit && *limit <= 0) throw core::ValidationError("--limit must be greater than zero");
    // SIGINT and SIGTERM end the batch after the item in hand: see platform::ChangeSession.
    return changing.run([&](platform::ChangeSession& session) { return apply(session); });
}

std::unique_ptr<core::Reply> CollectionsApplyCommand::apply(platform::ChangeSession& session) {
    const ResolvedCollection collection = resolveCollection(slug);
    const std::vector<CollectionMatch> matches = matchesToApply(collection.detail);
    auto reply = std::make_unique<ApplyCollectionResponse>();
    reply->collection = collection.detail.summary();
    // The reported appearance is the explicit one or the current system one, even when items also
    // received dark variants.
    reply->appearance = icons::rawValue(appearance.value_or(icons::currentAppearance()));
    reply->source = dock ? "dock" : "applications";
    reply->dryRun = dryRun;
    reply->matched = static_cast<int>(matches.size());
    // Counts icons that have no match or were cut by --limit: 8 icons, 5 matches and --limit 2
    // give matched 2 and skipped 6.
    reply->skipped = std::max(0, static_cast<int>(collection.detail.icons.size()) - reply->matched);

    if (dryRun) {
        reply->matches = matches;
    } else {
        applyAll(matches, collection, session, *reply);
        // Once, at the end of the batch, before its summary.
        if (reply->applied > 0 && !noRefresh) icons::refreshIconPresentation();
    }
    return reply;
}

// The change session is finished only after the reply has been produced.
void CollectionsApplyCommand::afterReply() {
    changing.finish();
}

} // namespace mivora::collections
