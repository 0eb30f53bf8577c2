// `mivora collections unpublish <slug> [--json]`: deletes the published copy of
// a local collection with its publish token and forgets the publication; the
// local files stay.
#pragma once

#include "core/command.h"

#include <string>

namespace mivora::collections {

struct UnpublishCollectionResponse : core::Reply {
    std::string slug;
    std::string removedRemoteSlug;
    std::string directory; // where the local files stay

    void write(core::PrettyJSONWriter& out) const override;
    std::string text() const override;
};

class CollectionsUnpublishCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;

private:
    std::string slug;
};

} // namespace mivora::collections
