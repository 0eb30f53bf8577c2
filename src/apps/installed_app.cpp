/*
 * Writes InstalledApp as a JSON object and reads a bundle's Contents/Info.plist in several forms:
 * as a whole dictionary, as its top-level text values (by bundle path or by name inside an opened
 * folder), or as one text value. Each reader caps the read at the infoPlist limit, and each
 * returns an empty optional when there is nothing to give.
 */
#include "apps/installed_app.h"

#include "core/json_writer.h"
#include "platform/filesystem.h"

namespace mivora::apps {

void InstalledApp::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    // Keys go out in alphabetical order, and the two optionals are left out when unset.
    if (bundleId) out.member("bundleId", *bundleId);
    if (dockIconControlledByApp) out.member("dockIconControlledByApp", *dockIconControlledByApp);
    out.member("name", name);
    out.member("path", path);
    out.endObject();
}

std::optional<platform::Plist> readInfoPlist(const std::string& bundlePath) {
    return platform::readPropertyListDictionary(platform::joinPath(bundlePath, "Contents/Info.plist"),
                                                platform::read_limits::infoPlist);
}

std::optional<platform::PlistStrings> readInfoStrings(const std::string& bundlePath) {
    return platform::readTopLevelStrings(platform::joinPath(bundlePath, "Contents/Info.plist"),
                                         platform::read_limits::infoPlist);
}

std::optional<platform::PlistStrings> readInfoStrings(const platform::OpenedFolder& folder,
                                                      const std::string& bundleName) {
    // The bundle is reached relative to the already opened folder rather than by a full path.
    return platform::readTopLevelStrings(folder, bundleName + "/Contents/Info.plist",
                                         platform::read_limits::infoPlist);
}

std::optional<std::string> readInfoString(const std::string& bundlePath, const std::string& key) {
    auto strings = readInfoStrings(bundlePath);
    if (!strings) return std::nullopt;
    // The value is copied into its own string before the parsed strings it came from are destroyed
    // at return.
    auto value = strings->text(key);
    if (!value) return std::nullopt;
    return std::string(*value);
}

std::optional<std::string> readBundleIdentifier(const std::string& bundlePath) {
    return readInfoString(bundlePath, "CFBundleIdentifier");
}

} // namespace mivora::apps
