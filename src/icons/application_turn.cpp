#include "icons/application_turn.h"

#include "core/locations.h"
#include "core/text.h"
#include "icons/system_app_proxies.h"
#include "platform/filesystem.h"

#include <cstdint>
#include <cstdio>

namespace mivora::icons {

namespace {

// At most as many links as the system follows in one path.
constexpr int kMaxLinksFollowed = 40;

// One path per bundle however it is reached: one trailing "/" dropped, links
// followed to the bundle they lead to (a link to a bundle changes that bundle),
// and canonically composed, as the cache compares paths. A bundle that is gone
// keeps its turn by its path: the links that remain are followed by their text,
// so a link whose bundle is gone still shares the turn of that bundle's path.
std::string turnKey(const std::string& appPath) {
    std::string path = platform::droppingTrailingSlash(appPath);
    if (auto resolved = platform::resolveSymbolicLinks(path)) return core::canonicalForm(*resolved);
    for (int followed = 0; followed < kMaxLinksFollowed; ++followed) {
        auto destination = platform::readSymbolicLink(path);
        if (!destination || destination->empty()) break;
        std::string next = destination->front() == '/'
                               ? *destination
                               : platform::joinPath(platform::parentPath(path), *destination);
        path = platform::droppingTrailingSlash(next);
    }
    std::string folder = platform::parentPath(path);
    std::string resolved = platform::resolveSymbolicLinks(folder).value_or(folder);
    return core::canonicalForm(platform::joinPath(resolved, platform::lastPathComponent(path)));
}

// A stable name for the key (FNV-1a): paths may be longer than a file name may
// be. Two applications that share a name only take turns with each other.
std::string lockFileName(const std::string& key) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : key) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.lock", static_cast<unsigned long long>(hash));
    return name;
}

} // namespace

platform::FileLock takeApplicationTurn(const std::string& appPath) {
    std::string original = appPath;
    if (isSystemAppProxyPath(appPath)) {
        if (auto record = findSystemProxyRecord({.path = appPath})) original = record->originalPath;
    }
    return platform::FileLock::file(
        platform::joinPath(core::locksDirectory(), lockFileName(turnKey(original))), original);
}

} // namespace mivora::icons
