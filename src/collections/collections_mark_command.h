// `mivora collections mark <slug> <app> --status <status> [--reason] [--json]`:
// records why an application's icon is not done yet (pending, rejected or
// skipped), so that a resumed session knows what to retry.
#pragma once

#include "collections/collections_status_command.h"
#include "core/command.h"

#include <optional>
#include <string>

namespace mivora::collections {

// The entry as marked, reported as `collections status` reports each entry.
struct CollectionMarkResponse : core::Reply {
    CollectionStatusItem entry;

    void write(core::PrettyJSONWriter& out) const override;
    std::string text() const override;
};

class CollectionsMarkCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;

private:
    std::string slug;
    std::string app;
    std::string status;
    std::optional<std::string> reason;
};

} // namespace mivora::collections
