#include "collections/collections_add_command.h"

#include "apps/app_lookup.h"
#include "collections/local_collection_icon_stager.h"
#include "collections/local_collection_store.h"
#include "core/errors.h"
#include "core/json_writer.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"

#include <algorithm>
#include <limits>

namespace mivora::collections {

namespace {

using PreparedIcon = LocalCollectionIconStager::PreparedIcon;
using StagedIcon = LocalCollectionIconStager::StagedIcon;
using WrittenAhead = LocalCollectionIconStager::WrittenAhead;

int64_t countWithStatus(const LocalCollectionManifest& manifest, LocalCollectionIconStatus status) {
    return std::count_if(manifest.icons.begin(), manifest.icons.end(),
                         [status](const auto& item) { return item.second.status == status; });
}

// The application an icon is for, and the key of its entry.
struct TargetApp {
    std::string name;
    std::string slug;
    std::optional<image::Image> reference; // its own icon, to fit a normalised image into
};

// The installed application the argument finds, else the argument as its name.
TargetApp targetApp(const std::string& argument) {
    std::optional<apps::InstalledApp> application;
    try {
        application = apps::findApp(argument);
    } catch (const std::exception&) {
        // Not installed here: the entry is still made, named as typed.
    }
    TargetApp target;
    target.name = application ? application->name : argument;
    target.slug = slugify(target.name);
    if (target.slug.empty())
        throw core::ValidationError("Could not derive an app slug from \"" + argument + "\".");
    if (application) target.reference = LocalCollectionIconStager::referenceImage(*application);
    return target;
}

// The images of one add, ready to be renamed into place.
struct ReadyImages {
    PreparedIcon light;
    std::optional<PreparedIcon> dark;
    WrittenAhead lightAhead;
    std::optional<WrittenAhead> darkAhead;
};

// The pixel work, done first and outside the collection's turn so that runs
// adding to one collection overlap it; a dark image that cannot be read stops
// the run before anything is written. The files are written and flushed now as
// well, beside where they go, so that the turn only renames them into place.
ReadyImages readyImages(const std::string& slug, const TargetApp& target, const std::string& image,
                        const std::optional<std::string>& darkImage, bool raw, bool force) {
    const std::string folder = LocalCollectionManifest::writableCollectionDirectory(slug);
    ReadyImages ready{.light = LocalCollectionIconStager::prepare(image, folder, target.slug, false, raw,
                                                                  force, target.reference)};
    if (darkImage && !ready.light.refusal) {
        ready.dark = LocalCollectionIconStager::prepare(*darkImage, folder, target.slug, true, raw, force,
                                                        target.reference);
    }
    ready.lightAhead = LocalCollectionIconStager::writeAhead(ready.light, folder);
    if (ready.dark) ready.darkAhead = LocalCollectionIconStager::writeAhead(*ready.dark, folder);
    return ready;
}

// The staged files and the manifest as saved with the entry that names them.
struct StagedImages {
    StagedIcon light;
    std::optional<StagedIcon> dark;
    LocalCollectionManifest manifest;
};

// The entry of `target` marked done, with the dark variant or without it.
void recordDone(LocalCollectionManifest& manifest, const TargetApp& target, bool dark) {
    LocalCollectionIconEntry entry;
    if (auto existing = manifest.icons.find(target.slug); existing != manifest.icons.end())
        entry = existing->second;
    entry.appName = target.name;
    entry.status = LocalCollectionIconStatus::done;
    // A counter at the top of the 64-bit range stays there rather than wrapping negative.
    if (entry.attempts < std::numeric_limits<int64_t>::max()) entry.attempts += 1;
    entry.dark = dark;
    entry.reason.reset();
    entry.updatedAt = manifestNow();
    manifest.icons.insert_or_assign(target.slug, entry);
}

// The staged files and the entry that names them go into one folder, the one
// at the slug once the collection's turn comes (it may have been replaced
// meanwhile: what was written ahead into the old one is then removed and
// written again), and no other run changes them in between.
StagedImages stageInTurn(const std::string& slug, const TargetApp& target, ReadyImages& images) {
    platform::FileLock turn = LocalCollectionManifest::lock(slug);
    if (!LocalCollectionManifest::exists(slug)) throw LocalCollectionError::notFound(slug);
    LocalCollectionManifest manifest = LocalCollectionManifest::load(slug);

    // Staging replaces icon files: a manifest that could not record them is refused first.
    platform::checkWritable(LocalCollectionManifest::manifestPath(slug));
    const std::string folder = LocalCollectionManifest::writableCollectionDirectory(slug);
    StagedIcon light = LocalCollectionIconStager::write(images.light, folder, &images.lightAhead);
    std::optional<StagedIcon> dark;
    if (images.dark) dark = LocalCollectionIconStager::write(*images.dark, folder, &*images.darkAhead);

    recordDone(manifest, target, dark.has_value());
    LocalCollectionManifest::save(manifest, slug);
    return {std::move(light), std::move(dark), std::move(manifest)};
}

} // namespace

void AddCollectionIconResponse::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.member("appName", appName);
    out.member("appSlug", appSlug);
    out.member("darkIconPath", darkIconPath);
    out.member("done", done);
    out.member("iconPath", iconPath);
    out.member("normalized", normalized);
    out.member("pending", pending);
    out.member("slug", slug);
    out.member("success", true);
    out.member("warning", warning);
    out.endObject();
}

std::string AddCollectionIconResponse::text() const {
    std::string text = "✓ Staged " + appName + " → " + slug + "/icons/" + appSlug + ".png\n";
    if (darkIconPath) text += "  Dark variant: " + *darkIconPath + "\n";
    if (warning) text += "  ⚠ " + *warning + "\n";
    text += "  Progress: " + std::to_string(done) + " done, " + std::to_string(pending) + " pending\n";
    return text;
}

core::CommandConfiguration CollectionsAddCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "add";
    config.abstract = "Validate, normalize, and stage one app's icon into a local collection";
    config.discussion = "The quality gate for generated icons. The image is normalized for the Dock\n"
                        "(1024x1024 RGBA, 824px footprint, squircle alpha clip) and rejected if it\n"
                        "would render as a broken square tile. Raw input is kept under raw/ for\n"
                        "debugging.\n"
                        "\n"
                        "Examples:\n"
                        "  mivora collections add naruto Notion /tmp/notion-styled.png\n"
                        "  mivora collections add naruto Notion /tmp/notion-light.png --dark-image "
                        "/tmp/notion-dark.png\n"
                        "  mivora collections add naruto \"Cool App\" icon.png --raw --force";
    return config;
}

void CollectionsAddCommand::declare(core::Arguments& arguments) {
    arguments.positional("slug", slug, "Collection slug");
    arguments.positional("app", app, "App name or path (used for slug + footprint reference)");
    arguments.positional("image", image, "Path to the styled image (light variant)",
                         {.completesFiles = true});
    arguments.option("dark-image", darkImage, "Optional dark-mode variant image", {.completesFiles = true});
    arguments.flag("raw", raw, "Skip Dock normalization (image is already composed)");
    arguments.flag("force", force, "Stage even if the icon fails Dock-readiness checks");
    arguments.flag("json", json, "Output JSON for agents");
}

std::unique_ptr<core::Reply> CollectionsAddCommand::run() {
    if (!LocalCollectionManifest::exists(slug)) throw LocalCollectionError::notFound(slug);
    // A manifest that cannot be read stops us before any image is staged.
    LocalCollectionManifest::load(slug);
    const TargetApp target = targetApp(app);
    ReadyImages images = readyImages(slug, target, image, darkImage, raw, force);
    const StagedImages staged = stageInTurn(slug, target, images);

    auto reply = std::make_unique<AddCollectionIconResponse>();
    reply->slug = slug;
    reply->appSlug = target.slug;
    reply->appName = target.name;
    reply->iconPath = staged.light.outputURL;
    if (staged.dark) reply->darkIconPath = staged.dark->outputURL;
    reply->normalized = staged.light.normalized;
    reply->warning = staged.light.warning;
    reply->done = countWithStatus(staged.manifest, LocalCollectionIconStatus::done);
    reply->pending = countWithStatus(staged.manifest, LocalCollectionIconStatus::pending);
    return reply;
}

} // namespace mivora::collections
