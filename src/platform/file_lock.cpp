#include "platform/file_lock.h"

#include "platform/environment.h"
#include "platform/interruption.h"
#include "platform/parallel_work.h"
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace mivora::platform {

namespace {

constexpr double kDefaultLockWaitSeconds = 30;

using Clock = std::chrono::steady_clock;

std::string secondsText(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", seconds);
    return buffer;
}

// The answers of a file system that has no locks at all, rather than of a lock
// that is taken: network homes give ENOLCK or EOPNOTSUPP.
bool refusesLocks(int error) {
#if ENOTSUP != EOPNOTSUPP
    if (error == ENOTSUP) return true;
#endif
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

[[noreturn]] void throwBusy(const std::string& name) {
    throw StoreBusyError(name + " is in use by another mivora process and stayed busy for " +
                             secondsText(lockWaitSeconds()) + " s",
                         "; nothing was changed. Try again when it has finished.");
}

// A blocking flock on a thread of its own, so that the lock passes to this run
// the moment its holder lets go (the kernel wakes the waiter) while the caller
// still gives up at its deadline, or at once when SIGINT or SIGTERM ends the
// run (the caller polls the thread's pipe beside the interruption's). The
// waiter works on a duplicate descriptor of the same open file, so the lock it
// takes is the caller's; a waiter given up on lets go of whatever it takes and
// closes its duplicate.
struct BlockingWait {
    std::mutex mutex;
    bool abandoned = false;
    int error = 0;
    int ended[2] = {-1, -1}; // written once the flock has returned
    ~BlockingWait() {
        for (int fd : ended)
            if (fd >= 0) ::close(fd);
    }
};

enum class Waited { locked, refused, unavailable };

// Milliseconds to `deadline`, rounded up, for poll.
int millisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// Waits for `fd` (or, while a session is open, for a signal) until `deadline`.
// True when `fd` is readable; throws Interrupted for a signal.
bool readableBefore(int fd, Clock::time_point deadline) {
    for (;;) {
        throwIfInterrupted();
        int wake = interruptionWakeDescriptor();
        pollfd polls[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        int ready = ::poll(polls, wake >= 0 ? 2 : 1, millisecondsUntil(deadline));
        if (ready > 0 && polls[0].revents != 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        if (ready == 0 && Clock::now() >= deadline) return false;
    }
}

Waited waitBlocking(int fd, Clock::time_point deadline, const std::string& name) {
    auto wait = std::make_shared<BlockingWait>();
    if (::pipe2(wait->ended, O_CLOEXEC) != 0) return Waited::unavailable;
    int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) return Waited::unavailable;
    try {
        startThreadWithSignalsBlocked([wait, duplicate] {
            int error = 0;
            while (::flock(duplicate, LOCK_EX) != 0) {
                error = errno;
                if (error != EINTR) break;
                error = 0;
            }
            {
                std::lock_guard<std::mutex> guard(wait->mutex);
                if (wait->abandoned && error == 0) ::flock(duplicate, LOCK_UN);
                ::close(duplicate);
                wait->error = error;
            }
            // Told after the mutex is free, so that the caller takes it at once.
            char byte = 1;
            [[maybe_unused]] ssize_t ignored = ::write(wait->ended[1], &byte, 1);
        }).detach();
    } catch (const std::system_error&) {
        ::close(duplicate);
        return Waited::unavailable;
    }
    bool ended = false;
    try {
        ended = readableBefore(wait->ended[0], deadline);
    } catch (...) {
        std::lock_guard<std::mutex> guard(wait->mutex);
        wait->abandoned = true;
        throw;
    }
    std::unique_lock<std::mutex> guard(wait->mutex);
    if (!ended) {
        wait->abandoned = true;
        throwBusy(name);
    }
    if (wait->error == 0) return Waited::locked;
    if (refusesLocks(wait->error)) return Waited::refused;
    throw FileSystemError("Cannot lock " + name + ": " + std::strerror(wait->error));
}

// Takes the lock on `fd` before `deadline`. False when the file system refuses
// locks. Where no waiting thread can be had, it polls in short pauses instead,
// which a signal ends as well.
bool lockBefore(int fd, Clock::time_point deadline, const std::string& name) {
    bool triedBlocking = false;
    auto pause = std::chrono::microseconds(250);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        int error = errno;
        if (error == EINTR) continue;
        if (refusesLocks(error)) return false;
        if (error != EWOULDBLOCK) throw FileSystemError("Cannot lock " + name + ": " + std::strerror(error));
        throwIfInterrupted();
        if (Clock::now() >= deadline) throwBusy(name);
        if (!triedBlocking) {
            triedBlocking = true;
            Waited waited = waitBlocking(fd, deadline, name);
            if (waited == Waited::locked) return true;
            if (waited == Waited::refused) return false;
            continue;
        }
        int wake = interruptionWakeDescriptor();
        if (wake >= 0) {
            pollfd poll{wake, POLLIN, 0};
            ::poll(&poll, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(pause).count()));
        } else {
            std::this_thread::sleep_for(pause);
        }
        pause = std::min(pause * 2, std::chrono::microseconds(4000));
    }
}

// Whether the path names the file that `fd` has open.
bool namesOpenFile(int fd, const std::string& path, bool followLinks) {
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0) return false;
    int status = followLinks ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
    return status == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Opened for writing, so that a group it is lent to can be written in it; one
// we may only read still locks, without that record.
int openLockFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
}

// The group a lock file names, as lendTo wrote it: "<group id> <leader start>".
// Any other text, a number out of range included, names none.
std::optional<ProcessGroup> readLentGroup(int fd) {
    char text[64];
    ssize_t length = ::pread(fd, text, sizeof text, 0);
    if (length <= 0) return std::nullopt;
    const char* const end = text + length;
    pid_t id = 0;
    unsigned long long start = 0;
    auto [afterId, idError] = std::from_chars(text, end, id);
    if (idError != std::errc() || id <= 0 || afterId == end || *afterId != ' ') return std::nullopt;
    if (std::from_chars(afterId + 1, end, start).ec != std::errc()) return std::nullopt;
    return ProcessGroup{id, start};
}

} // namespace

double lockWaitSeconds() {
    static const double seconds = [] {
        auto value = environmentValue("MIVORA_LOCK_WAIT_SECONDS");
        if (!value || value->empty()) return kDefaultLockWaitSeconds;
        char* end = nullptr;
        double parsed = std::strtod(value->c_str(), &end);
        if (end == nullptr || *end != '\0' || !std::isfinite(parsed) || parsed < 0)
            return kDefaultLockWaitSeconds;
        return parsed;
    }();
    return seconds;
}

FileLock FileLock::take(const std::string& path, const std::string& storeName, Kind kind) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(lockWaitSeconds()));
    const bool isFolder = kind == Kind::folder;
    for (;;) {
        int fd = isFolder ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : openLockFile(path);
        if (fd < 0) return FileLock();
        bool locked = false;
        try {
            locked = lockBefore(fd, deadline, storeName);
        } catch (...) {
            ::close(fd);
            throw;
        }
        std::string removed = isFolder ? std::string() : path;
        if (!locked) return FileLock(fd, std::move(removed), false);
        // Replaced (or, for a lock file, removed by the run before us) while we
        // waited: what we hold keeps no one out any more.
        if (namesOpenFile(fd, path, isFolder)) {
            FileLock lock(fd, std::move(removed), true);
            if (!isFolder) lock.awaitLentGroup(deadline, storeName);
            return lock;
        }
        ::close(fd);
    }
}

void FileLock::awaitLentGroup(Clock::time_point deadline, const std::string& storeName) {
    auto group = readLentGroup(fd_);
    if (!group) return;
    // Kept while we wait, so that giving up leaves the file to the group.
    lentTo_ = group;
    auto pause = std::chrono::milliseconds(1);
    while (processGroupAlive(*group)) {
        if (Clock::now() >= deadline) throwBusy(storeName);
        sleepSeconds(
            std::chrono::duration<double>(std::min<Clock::duration>(pause, deadline - Clock::now())).count());
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    lentTo_.reset();
    if (::ftruncate(fd_, 0) != 0) {
        // A stale record only costs the next holder a look at a group that is gone.
    }
}

void FileLock::lendTo(pid_t leader) noexcept {
    if (!locked_ || removedPath_.empty()) return;
    auto group = processGroupLedBy(leader);
    if (!group) return;
    lentTo_ = group;
    char text[64];
    int length =
        std::snprintf(text, sizeof text, "%d %llu\n", static_cast<int>(group->id), group->leaderStart);
    // Without the record, the descriptor the group inherits still holds the lock.
    if (::pwrite(fd_, text, static_cast<size_t>(length), 0) != length) return;
    if (::ftruncate(fd_, length) != 0) return;
}

FileLock FileLock::folder(const std::string& path, const std::string& storeName) {
    return take(path, storeName, Kind::folder);
}

FileLock FileLock::file(const std::string& path, const std::string& storeName) {
    return take(path, storeName, Kind::file);
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), removedPath_(std::move(other.removedPath_)),
      locked_(std::exchange(other.locked_, false)), lentTo_(std::exchange(other.lentTo_, std::nullopt)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        removedPath_ = std::move(other.removedPath_);
        locked_ = std::exchange(other.locked_, false);
        lentTo_ = std::exchange(other.lentTo_, std::nullopt);
    }
    return *this;
}

void FileLock::release() noexcept {
    if (fd_ >= 0) {
        // Removed while still held, so that a run waiting on this file finds it
        // gone and makes a new one; never a file that another run put in its
        // place, nor one that a group we lent it to still holds.
        const bool lentOut = lentTo_ && processGroupAlive(*lentTo_);
        if (!removedPath_.empty() && !lentOut && namesOpenFile(fd_, removedPath_, false))
            ::unlink(removedPath_.c_str());
        // Closing the only descriptor releases the lock.
        ::close(fd_);
    }
    fd_ = -1;
    removedPath_.clear();
    locked_ = false;
    lentTo_.reset();
}

FileLock::~FileLock() {
    release();
}

} // namespace mivora::platform
