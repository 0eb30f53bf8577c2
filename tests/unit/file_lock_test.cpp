// Waiting for a lock another run holds: the waiter takes it as soon as the
// holder lets go, not at its next look, so runs queued on one store follow
// one another without idle gaps.
#include "platform/file_lock.h"
#include "platform/file_reading.h"
#include "platform/interruption.h"
#include "platform/sanitizers.h"
#include "support/sandbox.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mivora::platform {
namespace {

using Clock = std::chrono::steady_clock;

TEST(FileLock, AWaiterTakesTheLockAsTheHolderLetsGo) {
    mivora::testing::Sandbox sandbox;
    const std::string folder = sandbox.homePath("store");
    sandbox.writeFile(folder + "/file", "x");
    std::vector<double> gaps; // milliseconds from the holder's release to the waiter's lock
    // Hold times spread so that no fixed rhythm of looking could meet every release.
    for (int held : {35, 45, 55, 65, 75, 85, 95}) {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        auto waiter = std::async(std::launch::async, [&] {
            FileLock lock = FileLock::folder(folder, "the store");
            auto at = Clock::now();
            EXPECT_TRUE(lock.held());
            return at;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(held));
        auto released = Clock::now();
        ::close(fd);
        auto locked = waiter.get();
        gaps.push_back(std::chrono::duration<double, std::milli>(locked - released).count());
    }
    std::sort(gaps.begin(), gaps.end());
    // Instrumented thread wake-ups on a loaded machine take longer than the
    // bound itself; there the lock is still checked to be taken, not how soon.
    if (!kSanitized) {
        EXPECT_LT(gaps[gaps.size() / 2], 3.0) << "median gap in ms; the largest " << gaps.back();
    }
}

TEST(FileLock, TheLockTakenAfterAWaitKeepsOthersOutUntilItIsReleased) {
    mivora::testing::Sandbox sandbox;
    const std::string folder = sandbox.homePath("store");
    sandbox.writeFile(folder + "/file", "x");
    int holder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    auto waiter = std::async(std::launch::async, [&] { return FileLock::folder(folder, "the store"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ::close(holder);
    FileLock lock = waiter.get();
    ASSERT_TRUE(lock.held());

    // Another open of the folder, as another run makes it, finds it taken until the release.
    int other = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    lock.release();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

// Whether this process waits for a lock: a blocked flock shows in /proc/locks with "->".
bool waitingForALock() {
    auto text = readFile("/proc/locks", mivora::testing::kTestReadLimit).value_or("");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        if (fields.size() > 5 && fields[1] == "->" && fields[5] == std::to_string(::getpid())) return true;
    }
    return false;
}

// In a change session a signal ends a lock wait at once, with nothing taken;
// while the change holds signals, the wait goes on to the lock, and the signal
// ends the run only when the change settles.
TEST(FileLock, ASignalEndsTheWaitUnlessTheChangeHoldsIt) {
    mivora::testing::Sandbox sandbox;
    const std::string folder = sandbox.homePath("store");
    sandbox.writeFile(folder + "/file", "x");
    for (bool held : {false, true}) {
        SCOPED_TRACE(held);
        int holder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        // Blocking: the waiter given up on in the round before lets go of what it took.
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        ChangeSession session;
        if (held) session.hold();
        Clock::time_point signalled;
        std::thread signaller([&] {
            while (!waitingForALock())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            signalled = Clock::now();
            ::kill(::getpid(), SIGTERM);
            if (held) ::close(holder);
        });
        std::optional<Interrupted> stopped;
        bool locked = false;
        try {
            FileLock lock = FileLock::folder(folder, "the store");
            locked = lock.held();
            session.settle("what stands");
        } catch (const Interrupted& interrupted) {
            stopped = interrupted;
        }
        auto ended = Clock::now();
        signaller.join();
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->signal(), SIGTERM);
        EXPECT_EQ(locked, held);
        EXPECT_EQ(stopped->standing(), held ? "what stands" : "");
        if (!held) {
            EXPECT_LT(ended - signalled, std::chrono::milliseconds(500));
            ::close(holder);
        }
    }
}

} // namespace
} // namespace mivora::platform
