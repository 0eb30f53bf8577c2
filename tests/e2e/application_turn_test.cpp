// An application's turn lasts as long as what a run started for it: a run
// killed while its helper works (by its pid, or with its whole group as
// `timeout -s KILL` kills), or one whose helper leaves a job behind, keeps the
// next run for that application waiting until the helper and its job have
// ended, whether sudo hands the inherited turn on or closes it; then the
// bundle and the cache agree. And every path that leads to one bundle (links,
// a trailing "/", a link whose bundle is gone) waits for that bundle's turn.
#include "core/json_tree.h"
#include "platform/filesystem.h"
#include "support/icon_cache_fixture.h"
#include "support/icon_commands_fixture.h"
#include "support/icon_fixtures.h"
#include "support/icons_driver.h"
#include "support/sandbox.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mivora::testing {
namespace {

// helper.sh for these tests: logs "<target> <icon>" to tmp/helper.calls and
// leaves the icon's path in <target>/applied. The first helper of a test, while
// bin/hold exists, marks tmp/helper.running and waits until the test opens the
// fifo bin/gate: itself, or, with bin/hold.job, in a job it leaves behind (its
// output elsewhere, so the run sees the helper end) before it ends at once.
void installGatedHelper(const Sandbox& sandbox) {
    const std::string tmp = sandbox.tmp(), bin = sandbox.bin();
    sandbox.writeScript(helperIn(sandbox), "target=\"$2\"; icon=\"$3\"\n"
                                           "echo \"$target $icon\" >> '" +
                                               tmp +
                                               "/helper.calls'\n"
                                               "apply() { printf '%s' \"$icon\" > \"$target/applied\"; }\n"
                                               "if [ -e '" +
                                               bin + "/hold' ] && mkdir '" + tmp +
                                               "/first' 2>/dev/null; then\n"
                                               "  if [ -e '" +
                                               bin +
                                               "/hold.job' ]; then\n"
                                               "    ( : > '" +
                                               tmp + "/helper.running'; read line < '" + bin +
                                               "/gate'; apply ) </dev/null >/dev/null 2>&1 &\n"
                                               "    exit 0\n"
                                               "  fi\n"
                                               "  : > '" +
                                               tmp + "/helper.running'\n  read line < '" + bin +
                                               "/gate'\n"
                                               "fi\n"
                                               "apply\n");
}

// A sudo that closes the descriptors it inherits above 2 before it runs the
// command, as sudo does unless told otherwise.
void installClosingSudo(const Sandbox& sandbox) {
    sandbox.writeScript(sandbox.bin() + "/sudo",
                        "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-\n[ \"$1\" = -n ] && shift\nexec \"$@\"\n");
}

// Lets the held helper go on: opens its fifo (once it waits there) and closes it.
bool openGate(const std::string& gate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string busyError(const std::string& app, const std::string& seconds) {
    return "Error: " + app + " is in use by another mivora process and stayed busy for " + seconds +
           " s; nothing was changed. Try again when it has finished.\n";
}

class ApplicationTurnTest : public ::testing::Test {
protected:
    void SetUp() override {
        prepareIconCommands(sandbox, false);
        installGatedHelper(sandbox);
        gate = sandbox.bin() + "/gate";
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        notes = sandbox.addApp({.name = "Notes"});
    }
    // Holds the first helper of the next runs at the gate; `job`: in a job it leaves behind.
    void hold(bool job) const {
        for (const char* name : {"/first", "/helper.running", "/helper.calls"})
            platform::removeItemQuietly(sandbox.tmp() + name);
        sandbox.writeFile(sandbox.bin() + "/hold", "");
        if (job)
            sandbox.writeFile(sandbox.bin() + "/hold.job", "");
        else
            platform::removeItemQuietly(sandbox.bin() + "/hold.job");
    }
    std::vector<std::string> helperCalls() const {
        std::vector<std::string> calls;
        std::string text = sandbox.readFile(sandbox.tmp() + "/helper.calls").value_or("");
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            calls.push_back(text.substr(start, end - start));
        return calls;
    }
    std::string locks() const {
        return sandbox.homePath("Library/Application Support/com.quartelmisko.Mivora/locks");
    }
    std::string icon(const std::string& name) const {
        std::string path = sandbox.homePath("art/" + name + ".png");
        sandbox.writeFile(path, solidPNG(8 + serial_ % 40, 8 + serial_ / 40, kIconRed));
        ++serial_;
        return path;
    }
    // The bytes of the image the light slot of `key`'s entry names.
    std::optional<std::string> cachedLight(const std::string& key) const {
        auto cache = iconCacheDocument(sandbox);
        if (!cache || !cache->contains(key)) return std::nullopt;
        return sandbox.readFile(cachedImage(sandbox, cache->at(key).at("iconFileName").get<std::string>()));
    }
    std::optional<std::string> shownIcon(const std::string& bundle) const {
        auto shown = sandbox.readFile(bundle + "/applied");
        return shown ? sandbox.readFile(*shown) : std::nullopt;
    }

    Sandbox sandbox;
    std::string gate, notes;

private:
    mutable int serial_ = 0;
};

TEST_F(ApplicationTurnTest, WhatARunStartedHoldsTheTurnUntilItEnds) {
    enum class End { killed, groupKilled, helperLeftAJob };
    struct Case {
        const char* name;
        End end;
        bool sudoClosesDescriptors;
    } cases[] = {
        {"killed by its pid", End::killed, false},
        {"killed with its group", End::groupKilled, false},
        {"ended while its helper's job works", End::helperLeftAJob, false},
        {"killed by its pid, sudo closing what it inherits", End::killed, true},
        {"killed with its group, sudo closing what it inherits", End::groupKilled, true},
        {"ended while its helper's job works, sudo closing what it inherits", End::helperLeftAJob, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sudoClosesDescriptors)
            installClosingSudo(sandbox);
        else
            sandbox.installFakeSudo();
        const std::string first = icon("first"), second = icon("second");
        hold(c.end == End::helperLeftAJob);

        BackgroundProcess run(sandbox, {mivoraBinary(), "set-icon", notes, first, "--no-refresh"}, true);
        ASSERT_TRUE(waitForFile(sandbox.tmp() + "/helper.running", 20));
        int status = c.end == End::helperLeftAJob ? run.wait() : run.kill(SIGKILL, c.end == End::groupKilled);
        if (c.end == End::helperLeftAJob)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        // A run that gives up waiting changes nothing and leaves the turn's file
        // to the helper: the next one finds it still taken, not a fresh file.
        sandbox.environment["MIVORA_LOCK_WAIT_SECONDS"] = "0.3";
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto waited = sandbox.run({"set-icon", notes, second, "--no-refresh"});
            EXPECT_EQ(waited.status, 1) << attempt;
            EXPECT_EQ(waited.err, busyError(notes, "0.3")) << attempt;
        }
        EXPECT_EQ(platform::listDirectory(locks()).value_or(std::vector<std::string>{}).size(), 1u);
        sandbox.environment.erase("MIVORA_LOCK_WAIT_SECONDS");

        auto next = startRun(sandbox, {"set-icon", notes, second, "--no-refresh"});
        // It waits: on the lock with the helper that holds it, or, where sudo
        // closed it, alone on the group written in it.
        ASSERT_TRUE(processesHoldFilesIn(locks(), c.sudoClosesDescriptors ? 1 : 2, 20));
        EXPECT_TRUE(stillRunning(next));
        EXPECT_EQ(helperCalls().size(), 1u);
        ASSERT_TRUE(openGate(gate));
        auto result = next.get();
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "✓ Applied light icon to Notes\n");

        // The killed run's icon went on first, then the next run's: the bundle
        // shows what the cache names.
        EXPECT_EQ(helperCalls(), (std::vector<std::string>{notes + " " + first, notes + " " + second}));
        EXPECT_EQ(shownIcon(notes), sandbox.readFile(second));
        EXPECT_EQ(cachedLight(notes), sandbox.readFile(second));
        EXPECT_EQ(platform::listDirectory(locks()), std::vector<std::string>{});
    }
}

TEST_F(ApplicationTurnTest, EveryPathToABundleWaitsForItsTurn) {
    const std::string links = sandbox.homePath("Links");
    platform::createDirectories(links);
    const std::string link = links + "/NotesLink.app", linkToLink = links + "/NotesLinkLink.app",
                      relative = links + "/Relative.app", gone = links + "/Gone.app";
    platform::createSymbolicLink(link, notes);
    platform::createSymbolicLink(linkToLink, link);
    // ~/Links/Relative.app -> ../../root/Applications/Notes.app
    platform::createSymbolicLink(relative, "../../root/Applications/Notes.app");
    platform::createSymbolicLink(gone, "../../root/Applications/Notes.app/");
    std::string other = sandbox.addApp({.name = "Other"});
    // restore reaches a bundle that is gone through the entry of a link to it.
    writeIconCache(sandbox, {{.appPath = gone, .appName = "Gone", .iconFileName = "G.png"}});
    writeCachedImages(sandbox, {{.appPath = gone, .appName = "Gone", .iconFileName = "G.png"}});

    hold(false);
    auto held = startRun(sandbox, {"set-icon", notes, icon("held"), "--no-refresh"});
    ASSERT_TRUE(waitForFile(sandbox.tmp() + "/helper.running", 20));
    sandbox.environment["MIVORA_LOCK_WAIT_SECONDS"] = "0.3";
    const std::string wanted = icon("wanted");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"a link to the bundle", {"set-icon", link, wanted, "--no-refresh"}},
        {"a link to that link", {"set-icon", linkToLink, wanted, "--no-refresh"}},
        {"the link with a trailing slash", {"set-icon", link + "/", wanted, "--no-refresh"}},
        {"a relative link from another folder", {"remove-icon", relative, "--no-refresh"}},
        {"a folder that leads to the bundle's",
         {"escape-jail", links + "/../../root/Applications/Notes.app"}},
    };
    for (const auto& c : cases) {
        auto result = sandbox.run(c.arguments);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_NE(result.err.find(" is in use by another mivora process and stayed busy for 0.3 s"),
                  std::string::npos)
            << c.name << ": " << result.err;
    }
    // The bundle gone meanwhile: a link to its path still waits for its turn.
    ASSERT_EQ(::rename(notes.c_str(), (notes + ".aside").c_str()), 0);
    auto restored = sandbox.run({"restore", "Gone"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.out, "\n0 restored, 1 failed, 0 skipped\n") << "waited for Notes's turn";
    ASSERT_EQ(::rename((notes + ".aside").c_str(), notes.c_str()), 0);
    // Another bundle has a turn of its own.
    auto elsewhere = sandbox.run({"set-icon", other, wanted, "--no-refresh"});
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_EQ(helperCalls().size(), 2u);

    ASSERT_TRUE(openGate(gate));
    ASSERT_EQ(held.get().status, 0);
    sandbox.environment.erase("MIVORA_LOCK_WAIT_SECONDS");
    // The cache keeps the path as given.
    auto through = sandbox.run({"set-icon", link, wanted, "--no-refresh"});
    ASSERT_EQ(through.status, 0) << through.err;
    EXPECT_EQ(cachedLight(link), sandbox.readFile(wanted));
    EXPECT_EQ(shownIcon(notes), sandbox.readFile(wanted));
}

} // namespace
} // namespace mivora::testing
