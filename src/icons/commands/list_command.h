// `mivora list [--aliases] [--icons] [--json]`: the application aliases the
// desktop application keeps and the custom icons in the icon cache, marking
// applications and cached images that have gone missing. Changes nothing.
#pragma once

#include "core/command.h"
#include "icons/icon_cache.h"

#include <string>
#include <vector>

namespace mivora::icons {

struct AliasEntry {
    std::string appName;
    std::string aliasName;

    void write(core::PrettyJSONWriter& out) const;
};

// A cached icon as listed. The marks are looked for only for the text form,
// which alone shows them.
struct ListedIcon {
    IconCacheEntry entry;
    bool appMissing = false;
    bool iconFileMissing = false; // the light slot's image, the one every entry has
};

struct ListResponse : core::Reply {
    bool aliasesAsked = false; // --aliases
    bool iconsAsked = false;   // --icons; neither flag asks for both sections
    std::vector<AliasEntry> aliases;
    std::vector<ListedIcon> cachedIcons;

    bool showsAliases() const { return aliasesAsked || !iconsAsked; }
    bool showsIcons() const { return iconsAsked || !aliasesAsked; }
    // Written as it goes: thousands of entries need no tree built first.
    void write(core::PrettyJSONWriter& out) const override;
    std::string text() const override;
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
