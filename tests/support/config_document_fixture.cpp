/*
 * Turns a ConfigDocument into a JSON tree: aliases and cached icons become arrays of objects, with
 * each icon's bytes Base64-encoded, and text() prints that tree indented with a final newline.
 */
#include "support/config_document_fixture.h"

#include "core/base64.h"
#include "core/json_tree.h"

namespace mivora::testing {

core::Json ConfigDocument::toJson() const {
    core::Json document = core::Json::object();
    // The array keys are written even when their lists are empty.
    document["appAliases"] = core::Json::array();
    for (const auto& alias : aliases) {
        document["appAliases"].push_back({{"appName", alias.appName}, {"aliasName", alias.aliasName}});
    }
    document["cachedIcons"] = core::Json::array();
    for (const auto& icon : icons) {
        document["cachedIcons"].push_back({{"appPath", icon.appPath},
                                           {"appName", icon.appName},
                                           {"iconFileName", icon.iconFileName},
                                           {"iconData", core::encodeBase64(icon.imageBytes)}});
    }
    document["version"] = version;
    document["exportDate"] = exportDate;
    return document;
}

std::string ConfigDocument::text() const {
    return toJson().dump(2) + "\n";
}

} // namespace mivora::testing
