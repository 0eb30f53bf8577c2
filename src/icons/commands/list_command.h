// `mivora list [--aliases] [--icons] [--json]`: the application aliases the
// desktop application keeps and the custom icons in the icon cache, marking
// applications and cached images that have gone missing. Changes nothing.
#pragma once

#include "core/command.h"
#include "core/json.h"
#include "icons/icon_cache.h"

#include <string>
#include <vector>

namespace mivora::icons {

struct AliasEntry {
    std::string appName;
    std::string aliasName;

    void write(core::PrettyJSONWriter& out) const;
};

struct ListResponse {
    std::vector<AliasEntry> aliases;
    std::vector<IconCacheEntry> cachedIcons;

    // Written as it goes: thousands of entries need no tree built first.
    void write(core::PrettyJSONWriter& out) const;
};

class ListCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;

private:
    bool aliases = false;
    bool icons = false;
};

} // namespace mivora::icons
