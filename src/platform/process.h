// Child processes: run with captured output and a deadline, start and wait, or
// start and forget. Every child gets childEnvironment(), and of our open files
// only its standard input, output and error: no connection, store or lock of
// ours reaches a program we start, except a lock lent to it (SpawnOptions).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mivora::platform {

class FileLock;

struct CapturedRun {
    bool timedOut = false;
    int status = 0; // exit status, or the signal number when the child was killed
    std::string standardOutput;
    std::string standardError;
};

// Runs `arguments[0]` with the given arguments, standard input closed, reading
// both output streams until both close or `timeoutSeconds` pass. The child leads
// its own process group: on time-out the whole group is sent SIGTERM and not
// waited for; SIGINT, SIGTERM, SIGHUP and SIGQUIT that reach us meanwhile are
// passed on to the group and then raised again on us. Returns the launch error's text on
// failure to start. The passing on changes process-wide signal handlers, so one
// thread at a time runs programs this way (the tool's main thread).
struct CaptureOutcome {
    std::optional<CapturedRun> run;
    std::string launchError;
};
struct SpawnOptions {
    const std::vector<std::string>* environment = nullptr; // default: childEnvironment()
    std::string workingDirectory;                          // default: ours
    // A lock held for the work the child does: lent to it as descriptor 3 and
    // its group recorded in it (FileLock::lendTo), so that what it starts holds
    // the lock until the last of them has ended, also when we are killed.
    FileLock* lentLock = nullptr;
    // Work of ours done while the child runs, once it has started and before its
    // output is read: time spent waiting on the disk (a removal that frees blocks)
    // then overlaps the child's instead of adding to it. It must neither throw nor
    // wait for the child; the deadline counts from the start all the same.
    std::function<void()> whileRunning;
};
CaptureOutcome runCapturing(const std::vector<std::string>& arguments, double timeoutSeconds,
                            const SpawnOptions& options = {});

// Starts a program directly (no shell) with its output to /dev/null and waits
// for it; a program that cannot start is no error. Returns its exit status or -1.
int runAndWait(const std::vector<std::string>& arguments);

// Starts a program directly with its output to /dev/null and does not wait.
void startDetached(const std::vector<std::string>& arguments);

// The first executable file named `name` in the directories of the children's
// PATH (childEnvironment()), as a shell would find it; nothing when there is none.
std::optional<std::string> findProgram(const std::string& name);

// Blocks the calling thread.
void sleepSeconds(double seconds);

// A process group as another process can recognise it later: its id, and when
// its leader started, so that a new group that has taken the id since is not
// mistaken for it.
struct ProcessGroup {
    pid_t id = 0;
    unsigned long long leaderStart = 0; // clock ticks after boot
};

// The group that `leader` leads; nothing when no such process lives.
std::optional<ProcessGroup> processGroupLedBy(pid_t leader);

// Whether a process of the group still runs (one that has ended and waits to be
// reaped does not count), its leader gone or not.
bool processGroupAlive(const ProcessGroup& group);

} // namespace mivora::platform
