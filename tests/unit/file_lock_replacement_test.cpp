// A lock file that stops being the file at its path while a run waits on it
// (its holder removes it as it lets go, or another file is moved into its
// place): the waiter must end up holding the file the path names, or the next
// run, which opens the path afresh, would lock another file and run beside it.
#include "platform/file_lock.h"
#include "support/lock_waiters.h"
#include "support/sandbox.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace mivora::platform {
namespace {

using mivora::testing::someoneWaitsToLock;
using mivora::testing::waitUntil;

TEST(FileLock, AWaiterWhoseLockFileWasReplacedHoldsTheFileThePathNames) {
    struct Case {
        const char* name;
        bool movedIntoPlace; // else the holder's own removal as it lets go
    } cases[] = {{"removed by its holder", false}, {"another file moved into its place", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mivora::testing::Sandbox sandbox;
        const std::string path = sandbox.homePath("app.lock");
        FileLock holder = FileLock::file(path, "the application");
        ASSERT_TRUE(holder.held());
        auto waiter = std::async(std::launch::async, [&] { return FileLock::file(path, "the application"); });
        ASSERT_TRUE(waitUntil([&] { return someoneWaitsToLock(path); }, 20));
        if (c.movedIntoPlace) {
            sandbox.writeFile(path + ".new", "");
            ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
        }
        holder.release();
        FileLock lock = waiter.get();
        ASSERT_TRUE(lock.held());

        // Another run opens the path as it is now and finds the lock taken.
        int other = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(other, 0);
        const int status = ::flock(other, LOCK_EX | LOCK_NB), error = errno;
        EXPECT_EQ(status, -1) << "two holders of one application's lock";
        if (status == -1) {
            EXPECT_EQ(error, EWOULDBLOCK);
        }
        lock.release();
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }
}

} // namespace
} // namespace mivora::platform
