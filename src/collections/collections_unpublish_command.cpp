/*
 * Removes the published copy of a local collection while holding the collection's file lock. run
 * reads the remote slug from the manifest and the publish token from its own store, and asks the
 * publish client to delete that remote collection. Only after that does it clear the manifest's
 * publish record and remove the token; the local files are never touched.
 */
#include "collections/collections_unpublish_command.h"

#include "collections/local_collection_store.h"
#include "collections/publish_client.h"
#include "core/json_writer.h"

namespace mivora::collections {

void UnpublishCollectionResponse::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.member("removedRemoteSlug", removedRemoteSlug);
    out.member("slug", slug);
    // success is always true, since a failure throws from run before any reply exists.
    out.member("success", true);
    out.endObject();
}

std::string UnpublishCollectionResponse::text() const {
    return "✓ Removed published collection " + removedRemoteSlug + ". Local files kept at " + directory +
           "\n";
}

core::CommandConfiguration CollectionsUnpublishCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "unpublish";
    config.abstract = "Delete the published copy of a collection (the local files stay)";
    return config;
}

void CollectionsUnpublishCommand::declare(core::Arguments& arguments) {
    arguments.positional("slug", slug, "Collection slug");
    arguments.flag("json", json, "Output JSON for agents");
}

std::unique_ptr<core::Reply> CollectionsUnpublishCommand::run() {
    if (!LocalCollectionManifest::exists(slug)) throw LocalCollectionError::notFound(slug);
    // One run at a time decides on the token and the remote copy it stands for.
    platform::FileLock collectionLock = LocalCollectionManifest::lock(slug);
    // The collection is checked again under the lock, because it may have gone while this run
    // waited for the lock.
    if (!LocalCollectionManifest::exists(slug)) throw LocalCollectionError::notFound(slug);
    LocalCollectionManifest manifest = LocalCollectionManifest::load(slug);
    const std::optional<std::string> remote = manifest.publish.remoteSlug;
    const std::optional<std::string> token = LocalCollectionManifest::readPublishToken(slug);
    // Both the slug and the token are needed; lacking either one, nothing is deleted and nothing
    // is changed locally.
    if (!remote || !token)
        throw LocalCollectionError::publishFailed(slug + " is not published (no remote slug/token on file).");

    // The remote delete runs first: if it throws, the manifest and the token stay as they were, so
    // a re-run can try again.
    CollectionPublishClient::deleteCollection(*remote, *token);
    // The publish record is reset to its defaults and saved before the token file is removed.
    manifest.publish = {};
    LocalCollectionManifest::save(manifest, slug);
    LocalCollectionManifest::removePublishToken(slug);

    auto reply = std::make_unique<UnpublishCollectionResponse>();
    reply->slug = slug;
    reply->removedRemoteSlug = *remote;
    reply->directory = LocalCollectionManifest::collectionDirectory(slug);
    return reply;
}

} // namespace mivora::collections
