// How the tests run a program and capture what it prints. Tests run programs
// from several threads at once, so a run is started with posix_spawn and
// changes nothing process-wide (no signal handler, no signal mask): the tool's
// own runner passes signals on to its child and is for the tool's single thread.
#pragma once

#include <string>
#include <vector>

namespace mivora::testing {

struct RunResult {
    int status = -1; // exit status, or the signal number when the program was killed
    std::string out;
    std::string err;
    bool timedOut = false;
};

// Runs argv[0] (a path) with exactly `environment`, in `workingDirectory`,
// standard input from /dev/null and no other descriptor of ours, and reads both
// output streams until they close. The program leads a process group of its
// own: after `timeoutSeconds` the whole group is killed (SIGKILL) and
// `timedOut` set. A program that cannot start gives status -1 and the reason in `err`.
RunResult runChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                   const std::string& workingDirectory, double timeoutSeconds);

// Starts argv[0] with exactly `environment`, in `workingDirectory` (empty: ours),
// standard input from /dev/null and its output streams into the files named
// (made or emptied), and returns at once with its pid, or -1 when it cannot
// start; the caller signals and reaps it.
int startChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& workingDirectory, const std::string& outPath, const std::string& errPath);

} // namespace mivora::testing
