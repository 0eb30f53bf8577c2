// CatalogIcon: one catalog search result.
#pragma once

#include "core/json_writer.h"

#include <cstdint>
#include <string>

namespace mivora::catalog {

struct CatalogIcon {
    int64_t id = 0;
    std::string appName;
    std::string icnsUrl;
    std::string lowResPngUrl;
    int64_t downloads = 0;

    // The object replies embed, its keys in the pretty form's order.
    void write(core::PrettyJSONWriter& out) const {
        out.beginObject();
        out.member("appName", appName);
        out.member("downloads", downloads);
        out.member("icnsUrl", icnsUrl);
        out.member("id", id);
        out.member("lowResPngUrl", lowResPngUrl);
        out.endObject();
    }
};

} // namespace mivora::catalog
