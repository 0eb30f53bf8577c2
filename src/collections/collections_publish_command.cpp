#include "collections/collections_publish_command.h"

#include "catalog/catalog_api.h"
#include "catalog/catalog_constants.h"
#include "collections/local_collection_store.h"
#include "collections/publish_client.h"
#include "core/errors.h"
#include "core/json_writer.h"
#include "core/output.h"
#include "platform/file_reading.h"
#include "platform/filesystem.h"
#include "platform/http.h"

namespace mivora::collections {

namespace {

constexpr const char* kDefaultNote = "Live at its direct link; appears in public listings after review.";

// A staged icon's bytes, or why they cannot be uploaded.
struct StagedBytes {
    std::optional<std::string> bytes;
    std::string problem;
};

StagedBytes readStagedIcon(const std::string& slug, const std::string& key) {
    auto file = LocalCollectionManifest::stagedIconFile(slug, key);
    StagedBytes staged{file ? platform::readFile(*file, platform::read_limits::image) : std::nullopt, ""};
    if (staged.bytes) return staged;
    // There but unreadable is not missing.
    staged.problem = "staged icon file missing";
    try {
        if (file && platform::itemExists(*file)) staged.problem = "staged icon file cannot be read";
    } catch (const platform::FileSystemError& error) {
        staged.problem = error.what();
    }
    return staged;
}

// The new remote collection's token and slug kept with the collection. The
// token exists nowhere else: when it cannot be kept, the error hands it to the
// user rather than lose it.
void keepRemote(LocalCollectionManifest& manifest, const PublishCreateResponse& created,
                const std::string& slug) {
    try {
        LocalCollectionManifest::savePublishToken(created.publishToken, slug);
        manifest.publish.remoteSlug = created.slug;
        manifest.publish.publishedAt = manifestNow();
        LocalCollectionManifest::save(manifest, slug);
    } catch (const std::exception& error) {
        throw LocalCollectionError::publishFailed(
            "Created remote collection \"" + created.slug +
            "\" but could not save it locally: " + core::userMessage(error) +
            "\nKeep its publish token, the only way to update or delete it: " + created.publishToken +
            "\nWrite the token to " + LocalCollectionManifest::publishTokenPath(slug) +
            " and \"remoteSlug\": \"" + created.slug + "\" under \"publish\" in " +
            LocalCollectionManifest::manifestPath(slug) + ", then re-run publish.");
    }
}

} // namespace

void PublishCollectionResponse::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.key("errors");
    out.beginArray();
    for (const auto& error : errors)
        out.value(error);
    out.endArray();
    out.member("failed", static_cast<int64_t>(errors.size()));
    out.member("listed", listed);
    out.member("note", note);
    out.member("remoteSlug", remoteSlug);
    out.member("shareUrl", shareUrl);
    out.member("skippedDarkVariants", skippedDarkVariants);
    out.member("slug", slug);
    out.member("success", errors.empty());
    out.member("uploaded", uploaded);
    out.endObject();
}

std::string PublishCollectionResponse::text() const {
    std::string text;
    if (!errors.empty()) {
        text += "Published " + std::to_string(uploaded) + " icon(s); " + std::to_string(errors.size()) +
                " failed:\n";
        for (const auto& error : errors)
            text += "  ✗ " + error + "\n";
        text += "Re-run `mivora collections publish " + slug + "` to retry the failures.\n";
    } else {
        text += "✓ Published " + std::to_string(uploaded) + " icon(s) as \"" + remoteSlug + "\"\n";
    }
    if (skippedDarkVariants >= 1) {
        text += "  Note: " + std::to_string(skippedDarkVariants) +
                " dark variant(s) stay local — the public catalog hosts light icons for now.\n";
    }
    text += "  Share: " + shareUrl + "\n";
    text += "  " + note + "\n";
    return text;
}

core::CommandConfiguration CollectionsPublishCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "publish";
    config.abstract = std::string("Upload a local collection to ") + catalog::kCatalogSiteHost;
    config.discussion = "Uploads every staged icon. The first publish creates the remote collection\n"
                        "and stores a publish token (collections/<slug>/publish-token) — keep it; it\n"
                        "is the only way to update or delete the published copy. Re-running publish\n"
                        "re-uploads changed icons with the same token.\n"
                        "\n"
                        "The published collection is immediately live at its direct link and appears\n"
                        "in the public listings after review. Dark variants stay local for now.";
    return config;
}

void CollectionsPublishCommand::declare(core::Arguments& arguments) {
    arguments.positional("slug", slug, "Collection slug");
    arguments.flag("json", json, "Output JSON for agents");
}

void CollectionsPublishCommand::progress(const std::string& line) const {
    if (!json) core::printLine(line);
}

CollectionsPublishCommand::Plan CollectionsPublishCommand::planInTurn() const {
    // What is uploaded, to which remote copy and with which token is decided by
    // one run at a time, from the manifest and the token as they stand once the
    // collection's turn has come: an entry marked or removed while this run
    // waited is not uploaded, and entries other runs added meanwhile stay.
    platform::FileLock collectionLock = LocalCollectionManifest::lock(slug);
    if (!LocalCollectionManifest::exists(slug)) throw LocalCollectionError::notFound(slug);
    LocalCollectionManifest manifest = LocalCollectionManifest::load(slug);
    Plan plan;
    for (const auto& [key, entry] : manifest.icons) {
        if (entry.status == LocalCollectionIconStatus::done) plan.uploads.push_back({key, entry.dark});
    }
    if (plan.uploads.empty()) {
        throw LocalCollectionError::publishFailed(
            "Nothing to publish — no staged icons. Run `mivora collections add` first.");
    }
    // A remote collection whose token could not be kept would be orphaned: both
    // files must be writable before the first request.
    platform::checkWritable(LocalCollectionManifest::manifestPath(slug));
    platform::checkWritable(LocalCollectionManifest::publishTokenPath(slug));
    plan.remote = remoteToPublishTo(manifest);
    return plan;
}

CollectionsPublishCommand::Remote
CollectionsPublishCommand::remoteToPublishTo(LocalCollectionManifest& manifest) const {
    std::optional<std::string> token = LocalCollectionManifest::readPublishToken(slug);
    std::optional<std::string> remote = manifest.publish.remoteSlug;
    if (remote && CollectionPublishClient::remoteStatus(*remote) == false) {
        // The service no longer holds it: forget it, and publish anew.
        LocalCollectionManifest::removePublishToken(slug);
        manifest.publish = {};
        LocalCollectionManifest::save(manifest, slug);
        progress("Remote collection missing — creating a fresh publish on " +
                 catalog::CatalogAPI::apiBaseURL());
        return createRemote(manifest);
    }
    if (remote && token) return {*remote, *token};
    return createRemote(manifest);
}

CollectionsPublishCommand::Remote
CollectionsPublishCommand::createRemote(LocalCollectionManifest& manifest) const {
    PublishCreateResponse created = CollectionPublishClient::createCollection(manifest);
    // This run sends the token as every later run reads it back from the file:
    // trimmed at its ends. One that would still hold a control character could
    // never be sent as one header: nothing is uploaded with it, and it is not kept.
    const LocalCollectionManifest::TokenAsRead sendable =
        LocalCollectionManifest::publishTokenAsRead(created.publishToken);
    if (sendable.controlCharacter) {
        throw LocalCollectionError::publishFailed(
            "Created remote collection \"" + created.slug +
            "\", but the publish token the service sent holds a control character (" +
            platform::codePointName(*sendable.controlCharacter) +
            ") and cannot be sent; nothing was uploaded and the token was not saved.");
    }
    keepRemote(manifest, created, slug);
    progress("✓ Created remote collection \"" + created.name + "\" (" + created.slug + ")");
    if (created.slug != slug) progress("  (slug was taken — published as " + created.slug + ")");
    return {created.slug, sendable.token.value_or(created.publishToken)};
}

void CollectionsPublishCommand::uploadAll(const Plan& plan, PublishCollectionResponse& reply) const {
    const std::string total = std::to_string(plan.uploads.size());
    for (const auto& [key, dark] : plan.uploads) {
        StagedBytes staged = readStagedIcon(slug, key);
        if (!staged.bytes) {
            reply.errors.push_back(key + ": " + staged.problem);
            continue;
        }
        try {
            CollectionPublishClient::uploadIcon(plan.remote.slug, plan.remote.token, key, *staged.bytes);
            ++reply.uploaded;
            progress("  ↑ " + key + " (" + std::to_string(reply.uploaded) + "/" + total + ")");
        } catch (const std::exception& error) {
            reply.errors.push_back(key + ": " + core::userMessage(error));
        }
        // Only light icons are uploaded; a dark variant stays local.
        if (dark) ++reply.skippedDarkVariants;
    }
}

std::unique_ptr<core::Reply> CollectionsPublishCommand::run() {
    if (!LocalCollectionManifest::exists(slug)) throw LocalCollectionError::notFound(slug);
    const Plan plan = planInTurn();

    auto reply = std::make_unique<PublishCollectionResponse>();
    reply->slug = slug;
    reply->remoteSlug = plan.remote.slug;
    uploadAll(plan, *reply);

    PublishFinalizeResponse finalized =
        CollectionPublishClient::finalize(plan.remote.slug, plan.remote.token);
    LocalCollectionManifest::update(
        slug, [](LocalCollectionManifest& stored) { stored.publish.finalizedAt = manifestNow(); });
    reply->shareUrl = finalized.shareUrl;
    reply->listed = finalized.listed;
    reply->note = finalized.note.value_or(kDefaultNote);
    return reply;
}

} // namespace mivora::collections
