/*
 * Prepares a sandbox for the icon commands and reads back what they leave behind. It installs fake
 * sudo, the helper files, a recording killall and the appearance, writes small icon images, names
 * the helper pair's paths, and reads the parsed icon cache and the cached image names.
 * installNulRecordingHelper and nulSeparatedCalls work as a pair. The script appends each argument
 * followed by a NUL, plus one extra NUL per call, and the reader splits the log on NUL and closes
 * a call at each empty piece.
 */
#include "support/icon_commands_fixture.h"

#include "core/json_tree.h"
#include "platform/filesystem.h"
#include "support/icon_cache_fixture.h"
#include "support/icon_fixtures.h"
#include "support/icons_driver.h"

#include <algorithm>
#include <filesystem>

namespace mivora::testing {

void prepareIconCommands(const Sandbox& sandbox, bool dark) {
    sandbox.installFakeSudo();
    sandbox.installHelperFiles();
    installRecordingProgram(sandbox, "/usr/bin/killall", "killall.log");
    setDarkAppearance(sandbox, dark);
}

std::string writeIcon(const Sandbox& sandbox, const std::string& path) {
    // A 16 by 16 solid image in kIconRed is enough for the commands to accept it as an icon.
    sandbox.writeFile(path, solidPNG(16, 16, kIconRed));
    return path;
}

std::string fileiconIn(const Sandbox& sandbox) {
    return sandbox.rootPath("/usr/local/lib/mivora/fileicon");
}
std::string helperIn(const Sandbox& sandbox) {
    return sandbox.rootPath("/usr/local/lib/mivora/helper.sh");
}

std::vector<std::string> helperCall(const Sandbox& sandbox, const std::string& target,
                                    const std::string& icon) {
    return {fileiconIn(sandbox), target, icon};
}

std::optional<core::Json> iconCacheDocument(const Sandbox& sandbox) {
    auto bytes = sandbox.readFile(iconCacheFile(sandbox));
    if (!bytes) return std::nullopt;
    // A file that exists but is not valid JSON makes parse throw; only a missing file gives
    // nothing.
    return core::Json::parse(*bytes);
}

std::vector<std::string> cachedImageNames(const Sandbox& sandbox) {
    // A missing folder becomes an empty list, and sorting keeps comparisons independent of
    // directory order.
    auto names = platform::listDirectory(cachedImagesFolder(sandbox)).value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end());
    return names;
}

std::string lightImageOf(const Sandbox& sandbox, const std::string& appPath) {
    auto cache = iconCacheDocument(sandbox);
    // Returns "" both when there is no cache file and when the path has no entry; an entry whose
    // iconFileName is missing or not a string makes get throw.
    if (!cache || !cache->contains(appPath)) return "";
    return cachedImage(sandbox, (*cache)[appPath]["iconFileName"].get<std::string>());
}

void installNulRecordingHelper(const Sandbox& sandbox, const std::string& logName) {
    // A call with the arguments "a" and "b<newline>c" appends a, NUL, b<newline>c, NUL, then the
    // closing NUL.
    sandbox.writeScript(helperIn(sandbox),
                        "log=\"" + sandbox.tmp() + "/" + logName +
                            "\"\n"
                            "for a in \"$@\"; do printf '%s\\000' \"$a\" >> \"$log\"; done\n"
                            "printf '\\000' >> \"$log\"\n");
}

Calls nulSeparatedCalls(const Sandbox& sandbox, const std::string& logName) {
    Calls calls;
    auto bytes = sandbox.readFile(sandbox.tmp() + "/" + logName);
    if (!bytes) return calls;
    std::vector<std::string> current;
    size_t start = 0;
    // For the log "a\0b\0\0" the pieces are "a", "b" and then an empty one, so one call [a, b] is
    // produced. Arguments after the last empty piece are never pushed.
    while (start < bytes->size()) {
        size_t end = bytes->find('\0', start);
        // A final piece without a trailing NUL runs to the end of the log.
        if (end == std::string::npos) end = bytes->size();
        std::string argument = bytes->substr(start, end - start);
        if (argument.empty()) {
            calls.push_back(current);
            current.clear();
        } else {
            current.push_back(argument);
        }
        start = end + 1;
    }
    return calls;
}

std::vector<std::string> findNamed(const std::string& folder, const std::string& name) {
    std::vector<std::string> found;
    std::error_code error;
    // Iteration stops quietly at the first error, and a missing folder yields an empty list.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().filename() == name) found.push_back(it->path().string());
    }
    return found;
}

} // namespace mivora::testing
