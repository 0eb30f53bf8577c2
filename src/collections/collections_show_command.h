// `mivora collections show <slug> [--installed [--dock]] [--json]`: the icons of
// one collection, the local one of that slug first, optionally only those that
// match an installed (or Dock-pinned) application.
#pragma once

#include "catalog/icon_collections.h"
#include "core/command.h"

#include <string>

namespace mivora::collections {

// The collection as shown: with --installed, its icons are only the matched ones.
struct CollectionShowResponse : core::Reply {
    catalog::IconCollectionDetail collection;

    void write(core::PrettyJSONWriter& out) const override;
    std::string text() const override;
};

class CollectionsShowCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;

private:
    std::string slug;
    bool installed = false;
    bool dock = false;
};

} // namespace mivora::collections
