// Waiting for a lock another run holds: the waiter takes it as soon as the
// holder lets go, not at its next look, so runs queued on one store follow
// one another without idle gaps.
#include "platform/file_lock.h"
#include "platform/file_reading.h"
#include "platform/interruption.h"
#include "platform/sanitizers.h"
#include "support/lock_waiters.h"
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

// The waiter is queued in the kernel on the lock (a blocking flock, not a
// pause between looks), so it takes the lock at the holder's release whatever
// the machine's load; timing it would measure the scheduler.
TEST(FileLock, AWaiterTakesTheLockAsTheHolderLetsGo) {
    mivora::testing::Sandbox sandbox;
    const std::string folder = sandbox.homePath("store");
    sandbox.writeFile(folder + "/file", "x");
    for (int round = 0; round < 3; ++round) {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        auto waiter = std::async(std::launch::async, [&] {
            FileLock lock = FileLock::folder(folder, "the store");
            return lock.held();
        });
        EXPECT_TRUE(
            mivora::testing::waitUntil([&] { return mivora::testing::someoneWaitsToLock(folder); }, 10))
            << "the waiter never queued on the lock";
        ::close(fd);
        EXPECT_TRUE(waiter.get());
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
