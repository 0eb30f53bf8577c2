// `mivora collections status <slug> [--dock] [--json]`: the generation progress
// of one local collection: counts per status, every entry with its reason, the
// publication, and the applications that have no entry yet.
#pragma once

#include "core/command.h"

#include <optional>
#include <string>
#include <vector>

namespace mivora::collections {

struct LocalCollectionIconEntry;

// One manifest entry as reported (also the reply of `collections mark`).
struct CollectionStatusItem {
    std::string appSlug;
    std::string appName;
    std::string status;
    bool dark = false;
    std::optional<std::string> reason;

    static CollectionStatusItem of(const std::string& appSlug, const LocalCollectionIconEntry& entry);
    void write(core::PrettyJSONWriter& out) const;
};

struct CollectionStatusResponse : core::Reply {
    std::string slug;
    std::string name;
    std::string kind = "local";
    std::string directory;
    int64_t total = 0;
    int64_t done = 0;
    int64_t pending = 0;
    int64_t rejected = 0;
    int64_t skipped = 0;
    std::vector<CollectionStatusItem> icons;
    std::vector<std::string> installedAppsWithoutEntry;
    bool published = false;
    std::optional<std::string> remoteSlug;
    bool dock = false; // compared with the Dock's applications, not every installed one

    void write(core::PrettyJSONWriter& out) const override;
    std::string text() const override;
};

class CollectionsStatusCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;

private:
    std::string slug;
    bool dock = false;
};

} // namespace mivora::collections
