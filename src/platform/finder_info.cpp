/*
 * Reads and writes a path's com.apple.FinderInfo extended attribute as a fixed-size byte block. A
 * folder counts as having a custom icon only when the flag bit is set and the icon file inside it
 * exists.
 */
#include "platform/finder_info.h"

#include "platform/extended_attributes.h"
#include "platform/filesystem.h"

#include <algorithm>

namespace mivora::platform {

namespace {
constexpr const char* kFinderInfoAttribute = "com.apple.FinderInfo";
}

std::string customIconFilePath(const std::string& folder) {
    return folder + "/Icon\r";
}

FinderInfo readFinderInfo(const std::string& path) {
    FinderInfo info{};
    // A missing attribute leaves every byte zero.
    if (auto bytes = readExtendedAttribute(path, kFinderInfoAttribute, kFinderInfoSize))
        std::copy(bytes->begin(), bytes->end(), info.begin());
    return info;
}

bool writeFinderInfo(const std::string& path, const FinderInfo& info) {
    bool allZero = std::all_of(info.begin(), info.end(), [](unsigned char byte) { return byte == 0; });
    // An all-zero block removes the attribute instead, and readFinderInfo then returns the same
    // zeros.
    if (allZero) return removeExtendedAttribute(path, kFinderInfoAttribute);
    return writeExtendedAttribute(path, kFinderInfoAttribute, std::string(info.begin(), info.end()));
}

bool hasCustomIcon(const std::string& folder) {
    auto bytes = readExtendedAttribute(folder, kFinderInfoAttribute, kFinderInfoSize);
    // An attribute too short to reach the flag byte means no custom icon.
    if (!bytes || bytes->size() <= kCustomIconFlagByte) return false;
    if ((static_cast<unsigned char>((*bytes)[kCustomIconFlagByte]) & kCustomIconFlagBit) == 0) return false;
    return fileExists(customIconFilePath(folder));
}

} // namespace mivora::platform
