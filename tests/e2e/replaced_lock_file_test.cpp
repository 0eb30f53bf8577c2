// Runs for one application take turns through a lock file of ours, which its
// holder removes as it lets go and which anything may replace meanwhile. A run
// that waited on the file that was there must not go ahead on it once it is no
// longer the file at the path: the next run, opening the path afresh, would then
// find no one in its way, and the two would change one bundle at once.
#include "core/json_tree.h"
#include "platform/filesystem.h"
#include "support/icon_cache_fixture.h"
#include "support/icon_commands_fixture.h"
#include "support/icon_fixtures.h"
#include "support/lock_waiters.h"
#include "support/sandbox.h"

#include <cstdio>
#include <future>
#include <gtest/gtest.h>

namespace mivora::testing {
namespace {

// helper.sh: marks its start in tmp/started/<pid>, then, while bin/helper.block
// names its icon, does not end; then leaves the icon's path in <target>/applied.
void installBlockingHelper(const Sandbox& sandbox) {
    const std::string started = sandbox.tmp() + "/started", block = sandbox.bin() + "/helper.block";
    sandbox.writeScript(helperIn(sandbox), "target=\"$2\"; icon=\"$3\"\n"
                                           "mkdir -p '" +
                                               started + "'; : > '" + started +
                                               "/'$$\n"
                                               "while [ \"$(cat '" +
                                               block +
                                               "' 2>/dev/null)\" = \"$icon\" ]; do sleep 0.02; done\n"
                                               "printf '%s' \"$icon\" > \"$target/applied\"\n");
}

class ReplacedLockFile : public ::testing::Test {
protected:
    void SetUp() override {
        prepareIconCommands(sandbox, false);
        installBlockingHelper(sandbox);
        notes = sandbox.addApp({.name = "Notes"});
    }

    std::string locks() const {
        return sandbox.homePath("Library/Application Support/com.quartelmisko.Mivora/locks");
    }
    size_t helpersStarted() const {
        return platform::listDirectory(sandbox.tmp() + "/started")
            .value_or(std::vector<std::string>{})
            .size();
    }
    void block(const std::string& icon) const { sandbox.writeFile(sandbox.bin() + "/helper.block", icon); }
    std::string icon(const std::string& name, int serial) const {
        std::string path = sandbox.homePath("art/" + name + ".png");
        sandbox.writeFile(path, solidPNG(8 + serial, 8, kIconRed));
        return path;
    }
    std::future<RunResult> setIcon(const std::string& image) const {
        return std::async(std::launch::async, [this, image] {
            return sandbox.run({"set-icon", notes, image, "--no-refresh"});
        });
    }

    Sandbox sandbox;
    std::string notes;
};

TEST_F(ReplacedLockFile, TheRunThatWaitedOnItStillKeepsTheNextRunWaiting) {
    struct Case {
        const char* name;
        bool movedIntoPlace; // another file moved onto the path while the second run waits; else
                             // only the first run's removal of it as it lets go
    } cases[] = {{"removed by the run that held it", false}, {"another file moved into its place", true}};
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::removeItemQuietly(sandbox.tmp() + "/started");
        const std::string first = icon("first", ++serial), second = icon("second", ++serial),
                          third = icon("third", ++serial);

        // The first run holds the application's turn in its helper.
        block(first);
        auto firstRun = setIcon(first);
        ASSERT_TRUE(waitUntil([&] { return helpersStarted() == 1; }, 20));
        auto names = platform::listDirectory(locks()).value_or(std::vector<std::string>{});
        ASSERT_EQ(names.size(), 1u);
        const std::string lockFile = locks() + "/" + names[0];

        // The second waits on the lock file there.
        auto secondRun = setIcon(second);
        ASSERT_TRUE(waitUntil([&] { return someoneWaitsToLock(lockFile); }, 20));
        if (c.movedIntoPlace) {
            sandbox.writeFile(lockFile + ".new", "");
            ASSERT_EQ(std::rename((lockFile + ".new").c_str(), lockFile.c_str()), 0);
        }

        // The first ends; the second takes its turn and holds it in its helper.
        block(second);
        auto firstResult = firstRun.get();
        ASSERT_EQ(firstResult.status, 0) << firstResult.err;
        ASSERT_TRUE(waitUntil([&] { return helpersStarted() == 2; }, 20));

        // A third run, opening the path afresh, queues behind the second rather
        // than reaching its own helper.
        auto thirdRun = setIcon(third);
        bool queued = false;
        ASSERT_TRUE(waitUntil(
            [&] {
                queued = someoneWaitsToLock(lockFile);
                return queued || helpersStarted() > 2;
            },
            20));
        EXPECT_TRUE(queued);
        EXPECT_EQ(helpersStarted(), 2u) << "two runs in one application's helper at once";

        platform::removeItem(sandbox.bin() + "/helper.block");
        for (auto* run : {&secondRun, &thirdRun}) {
            auto result = run->get();
            ASSERT_EQ(result.status, 0) << result.err;
        }
        // The run that went last is what the cache and the bundle hold.
        auto cache = iconCacheDocument(sandbox);
        ASSERT_TRUE(cache && cache->contains(notes));
        EXPECT_EQ(
            sandbox.readFile(cachedImage(sandbox, cache->at(notes).at("iconFileName").get<std::string>())),
            sandbox.readFile(third));
        EXPECT_EQ(sandbox.readFile(notes + "/applied"), third);
        EXPECT_EQ(platform::listDirectory(locks()), std::vector<std::string>{}) << "no lock file stays";
    }
}

} // namespace
} // namespace mivora::testing
