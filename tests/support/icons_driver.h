// Runs pieces of the icon engine inside a sandbox, through the test-only
// program tests/drivers/icons_driver (the engine's locations come from the
// process environment, so each run needs a process of its own), and keeps
// other programs running in the background while a test looks on.
#pragma once

#include "support/sandbox.h"

#include <future>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mivora::testing {

// build/tests/icons_driver <arguments...> with the sandbox's environment.
RunResult runIconsDriver(const Sandbox& sandbox, const std::vector<std::string>& arguments,
                         double timeoutSeconds = 30);

// The two fake window-server libraries: one whose appearance switch writes the
// preference, one whose switch does nothing. Both log "dark"/"light" lines to
// <tmp>/skylight.log.
std::string effectiveSkyLightLibrary();
std::string inertSkyLightLibrary();
// Copies one of them to the sandbox's SkyLight framework location.
void installSkyLight(const Sandbox& sandbox, const std::string& library);

// A recording program at a fixed system location (<root> + absolute): appends
// its arguments, one a line, then "--", to <tmp>/<logName> and exits `status`.
void installRecordingProgram(const Sandbox& sandbox, const std::string& absolute, const std::string& logName,
                             int status = 0);

// The names in a folder that begin with `prefix`, sorted.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix);

// Polls until the file exists or `seconds` pass.
bool waitForFile(const std::string& path, double seconds);

// Runs build/mivora in the sandbox on a thread of its own.
std::future<RunResult> startRun(const Sandbox& sandbox, std::vector<std::string> arguments);

// Whether the run is still going 700 ms on: a run waiting for a turn is.
bool stillRunning(std::future<RunResult>& run);

// Waits until `count` processes have a file of `folder` open: a run waiting for
// an application's turn holds its lock file open. A slow start (a sanitizer's,
// a loaded machine) must not let the holder finish before the waiter is there.
bool processesHoldFilesIn(const std::string& folder, size_t count, double seconds);

// A program started in the background with the sandbox's environment; killed
// (SIGKILL) and reaped when the object goes. With `ownProcessGroup` it leads a
// group of its own, as `timeout` and agents start a run, so that the whole
// group can be killed.
class BackgroundProcess {
public:
    BackgroundProcess(const Sandbox& sandbox, const std::vector<std::string>& argv,
                      bool ownProcessGroup = false);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Sends SIGKILL to the program and reaps it.
    void kill();
    // Sends `signal` to the program, or to its whole group, and reaps it; its exit status as waitpid gave it.
    int kill(int signal, bool wholeGroup);
    // Reaps the program when it ends by itself; its exit status as waitpid gave it.
    int wait();

private:
    pid_t pid_ = -1;
};

} // namespace mivora::testing
