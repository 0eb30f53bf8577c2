// What the kernel shows of flock waiters (/proc/locks), so that a test can
// start the next step once a run is queued on a lock rather than after a pause.
#pragma once

#include <functional>
#include <string>

namespace mivora::testing {

// Whether some process is blocked waiting for an flock on the file that `path`
// names now. False when nothing is at the path.
bool someoneWaitsToLock(const std::string& path);

// Polls `condition` until it holds or `seconds` pass; whether it held.
bool waitUntil(const std::function<bool()>& condition, double seconds);

// Holds an exclusive flock on a folder (made when missing) the way another run
// of the tool would, until released or destroyed.
class HeldLock {
public:
    explicit HeldLock(const std::string& folder);
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    void release();

private:
    int fd_ = -1;
};

} // namespace mivora::testing
