// A change of the icon cache reads icon-cache.json once: the write starts from
// the read the command decided by, unless the file was replaced in between
// (by another run, or by the desktop application), which is then read again.
#include "core/json_tree.h"
#include "platform/filesystem.h"
#include "support/icon_cache_fixture.h"
#include "support/icon_commands_fixture.h"
#include "support/sandbox.h"

#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace mivora::testing {
namespace {

// The reads of icon-cache.json that returned bytes, in a trace taken with `strace -f -y -e trace=read`.
size_t cacheReads(const std::string& trace) {
    static const std::regex read(R"re(read\(\d+<[^>]*/icon-cache\.json>, .*\) = [1-9])re");
    std::istringstream lines(trace);
    size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        count += std::regex_search(line, read) ? 1 : 0;
    return count;
}

struct Command {
    const char* name;
    bool dark; // the system's appearance
    std::function<std::vector<std::string>(const std::string& app, const std::string& icon)> arguments;
};

const Command kCommands[] = {
    {"set-icon, applied", false,
     [](const std::string& app, const std::string& icon) {
         return std::vector<std::string>{"set-icon", app, icon, "--appearance", "light", "--no-refresh"};
     }},
    {"set-icon, cached only", false,
     [](const std::string& app, const std::string& icon) {
         return std::vector<std::string>{"set-icon", app, icon, "--appearance", "dark", "--no-refresh"};
     }},
    {"remove-icon", false,
     [](const std::string& app, const std::string&) {
         return std::vector<std::string>{"remove-icon", app, "--no-refresh"};
     }},
    {"remove-dark-icon, the light icon put back", true,
     [](const std::string& app, const std::string&) {
         return std::vector<std::string>{"remove-dark-icon", app};
     }},
};

// A sandbox whose cache holds Notes (light and dark images) and `others` more entries.
struct CachedNotes {
    CachedNotes(bool dark, size_t others) {
        prepareIconCommands(sandbox, dark);
        notes = sandbox.addApp({.name = "Notes"});
        icon = writeIcon(sandbox, sandbox.tmp() + "/icon.png");
        std::vector<FixtureCacheEntry> entries = {{notes, "Notes", "L.png", "D.png"}};
        for (size_t i = 0; i < others; ++i)
            entries.push_back({"/Applications/Other " + std::to_string(i) + ".app", "Other", "O.png"});
        writeIconCache(sandbox, entries);
        writeCachedImages(sandbox, entries);
    }

    Sandbox sandbox;
    std::string notes, icon;
};

// Counted in a trace, so the figure does not depend on timing: one read per
// run whatever the cache holds.
TEST(IconCacheReads, EachChangeReadsTheCacheOnce) {
    const char* strace = "/usr/bin/strace";
    ASSERT_TRUE(platform::fileExists(strace)) << "strace is missing: scripts/install-deps.sh installs it";
    for (size_t others : {0, 300}) {
        for (const auto& command : kCommands) {
            SCOPED_TRACE(std::string(command.name) + " with " + std::to_string(others) + " other entries");
            CachedNotes setup(command.dark, others);
            const Sandbox& sandbox = setup.sandbox;
            const std::string log = sandbox.dir() + "/strace.log";
            std::vector<std::string> argv = {mivoraBinary()};
            for (const auto& argument : command.arguments(setup.notes, setup.icon))
                argv.push_back(argument);
            auto result =
                sandbox.runTraced(log, {"-y", "-qq", "-e", "trace=read", "-e", "signal=none"}, argv);
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(cacheReads(sandbox.readFile(log).value_or("")), 1u);
        }
    }
}

// The helper runs between the read a command decides by and its change of the
// cache; here it replaces icon-cache.json the way every writer does (a new
// file renamed into place), dropping one entry, adding another and giving
// Notes a dark icon of its own. The change must start from that file.
TEST(IconCacheReads, ACacheReplacedWhileTheHelperRunsIsReadAgain) {
    for (const auto& command : kCommands) {
        if (std::string(command.name).find("cached only") != std::string::npos) continue; // no helper runs
        SCOPED_TRACE(command.name);
        CachedNotes setup(command.dark, 1);
        const Sandbox& sandbox = setup.sandbox;
        const std::string& notes = setup.notes;
        const std::vector<FixtureCacheEntry> replacement = {{notes, "Notes", "L.png", "Replaced-D.png"},
                                                            {"/Applications/Added.app", "Added", "A.png"}};
        writeCachedImages(sandbox, replacement);
        const std::string next = sandbox.tmp() + "/next-cache.json";
        sandbox.writeFile(next, iconCacheJson(replacement).dump());
        const std::string cache = iconCacheFile(sandbox);
        sandbox.writeScript(helperIn(sandbox), "cp '" + next + "' '" + cache + ".new' && mv '" + cache +
                                                   ".new' '" + cache + "'\n");

        const auto arguments = command.arguments(notes, setup.icon);
        auto result = sandbox.run(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        auto document = iconCacheDocument(sandbox);
        ASSERT_TRUE(document);
        EXPECT_TRUE(document->contains("/Applications/Added.app")) << document->dump();
        EXPECT_FALSE(document->contains("/Applications/Other 0.app")) << document->dump();
        const std::string& name = arguments[0];
        if (name == "set-icon") {
            ASSERT_TRUE(document->contains(notes));
            EXPECT_EQ((*document)[notes]["darkIconFileName"], "Replaced-D.png");
            EXPECT_NE((*document)[notes]["iconFileName"], "L.png");
        } else if (name == "remove-icon") {
            EXPECT_FALSE(document->contains(notes));
        } else {
            ASSERT_TRUE(document->contains(notes));
            EXPECT_FALSE((*document)[notes].contains("darkIconFileName"));
            // The dark image the replaced file named is the one let go.
            EXPECT_FALSE(platform::fileExists(cachedImage(sandbox, "Replaced-D.png")));
            EXPECT_TRUE(platform::fileExists(cachedImage(sandbox, "D.png")));
        }
    }
}

} // namespace
} // namespace mivora::testing
