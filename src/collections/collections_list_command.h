// `mivora collections list [--json]`: the user's local collections first, then
// the catalog's; the local ones are still shown when the catalog fails.
#pragma once

#include "catalog/icon_collections.h"
#include "core/command.h"

#include <optional>
#include <string>
#include <vector>

namespace mivora::collections {

struct CollectionsListResponse : core::Reply {
    std::vector<catalog::IconCollectionSummary> collections;      // remote, in the service's order
    std::vector<catalog::IconCollectionSummary> localCollections; // listed only when there are any
    std::optional<std::string> remoteError; // the catalog's failure, shown in place of its list

    void write(core::PrettyJSONWriter& out) const override;
    std::string text() const override;
};

class CollectionsListCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;
};

} // namespace mivora::collections
