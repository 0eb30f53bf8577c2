// `mivora collections publish <slug> [--json]`: uploads the staged light icons
// of a local collection to the catalog service. The first run creates the
// remote collection and keeps its publish token; later runs reuse both, and a
// remote copy that has gone is forgotten and published afresh. Failed uploads
// are reported, not fatal: a re-run retries them.
#pragma once

#include "core/command.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mivora::collections {

struct LocalCollectionManifest;

struct PublishCollectionResponse : core::Reply {
    std::string slug;
    std::string remoteSlug;
    int64_t uploaded = 0;
    int64_t skippedDarkVariants = 0;
    std::string shareUrl;
    bool listed = false;
    std::string note;
    std::vector<std::string> errors; // one per icon not uploaded: "<key>: <cause>"

    void write(core::PrettyJSONWriter& out) const override;
    std::string text() const override;
};

class CollectionsPublishCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;

private:
    // One done entry to upload; its dark variant, if any, stays local.
    struct Upload {
        std::string key;
        bool dark = false;
    };
    // The remote collection the icons go to, and the token that changes it.
    struct Remote {
        std::string slug;
        std::string token;
    };
    struct Plan {
        std::vector<Upload> uploads;
        Remote remote;
    };

    // A line a person waits on while the work goes, in the text form only.
    void progress(const std::string& line) const;
    // What is uploaded and where, decided in the collection's turn.
    Plan planInTurn() const;
    // The remote copy on record when the service still holds it, else a new one.
    Remote remoteToPublishTo(LocalCollectionManifest& manifest) const;
    // Creates the remote collection and keeps its token and slug.
    Remote createRemote(LocalCollectionManifest& manifest) const;
    // Uploads each icon, recording a failure and going on.
    void uploadAll(const Plan& plan, PublishCollectionResponse& reply) const;

    std::string slug;
};

} // namespace mivora::collections
