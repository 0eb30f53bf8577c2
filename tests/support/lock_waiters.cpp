/*
 * Finds blocked flock waiters on a file by matching its inode against the lines of /proc/locks,
 * polls any condition until a deadline, and holds an exclusive flock on a folder's descriptor for
 * as long as that descriptor stays open.
 */
#include "support/lock_waiters.h"

#include "platform/filesystem.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mivora::testing {

bool someoneWaitsToLock(const std::string& path) {
    struct stat info {};
    // The inode is taken from stat, which follows symbolic links; a failed stat, such as for a
    // missing path, means no waiter.
    if (::stat(path.c_str(), &info) != 0) return false;
    // A waiter's line: "1: -> FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF".
    // The device is left out: an overlay file system shows another number than stat.
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // Only waiter lines carry " -> FLOCK ", so held locks never match; the inode sits between
        // ':' and ' ', so inode 12 cannot match 123.
        if (line.find(" -> FLOCK ") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    }
    return false;
}

bool waitUntil(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        // The condition is tested before the deadline, so it runs at least once even when
        // `seconds` is zero.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

HeldLock::HeldLock(const std::string& folder) {
    platform::createDirectories(folder);
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd_, 0) << folder;
    // LOCK_NB makes a lock already held elsewhere fail the expectation instead of blocking the
    // test.
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << folder;
}

void HeldLock::release() {
    // Closing the descriptor drops the flock; fd_ becomes -1 so that the destructor after a
    // release closes nothing twice.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace mivora::testing
