/*
 * Helpers for the icon engine tests. They run the driver program with the sandbox's environment,
 * place a fake SkyLight library at the sandbox's framework path, write recording shell programs,
 * poll for files and for open file handles, and run the main program on a background thread.
 * BackgroundProcess spawns a program and reaps it. startRun, stillRunning and processesHoldFilesIn
 * together let a test see that one run waits while another holds a lock. Once a BackgroundProcess
 * is reaped its pid_ becomes -1, so later kill or wait calls return -1 without acting.
 */
#include "support/icons_driver.h"

#include "platform/file_reading.h"
#include "platform/filesystem.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

namespace mivora::testing {

RunResult runIconsDriver(const Sandbox& sandbox, const std::vector<std::string>& arguments,
                         double timeoutSeconds) {
    std::vector<std::string> argv = {MIVORA_ICONS_DRIVER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return sandbox.runProgram(argv, "", timeoutSeconds);
}

std::string effectiveSkyLightLibrary() {
    return MIVORA_FAKE_SKYLIGHT_EFFECTIVE;
}
std::string inertSkyLightLibrary() {
    return MIVORA_FAKE_SKYLIGHT_INERT;
}

void installSkyLight(const Sandbox& sandbox, const std::string& library) {
    std::string target = sandbox.rootPath("/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight");
    platform::createDirectories(platform::parentPath(target));
    // Any library left by an earlier install is removed before the new one is copied in.
    platform::removeItemQuietly(target);
    platform::copyFile(library, target, platform::read_limits::executable);
}

void installRecordingProgram(const Sandbox& sandbox, const std::string& absolute, const std::string& logName,
                             int status) {
    // Each argument goes on its own line, followed by a "--" line per call; "killall Dock" logs
    // "Dock", then "--". Arguments containing line breaks are split across lines, which is what
    // the NUL-based helper avoids.
    sandbox.writeScript(sandbox.rootPath(absolute),
                        "log=\"" + sandbox.tmp() + "/" + logName +
                            "\"\n"
                            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                            "printf '%s\\n' -- >> \"$log\"\n"
                            "exit " +
                            std::to_string(status) + "\n");
}

std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (auto& name : platform::listDirectory(folder).value_or(std::vector<std::string>{}))
        if (name.rfind(prefix, 0) == 0) names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    return names;
}

bool waitForFile(const std::string& path, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Checks every 10 ms and returns true at once when the file already exists.
    while (!platform::fileExists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::future<RunResult> startRun(const Sandbox& sandbox, std::vector<std::string> arguments) {
    // The sandbox is captured by reference, so it must outlive the future; the arguments are
    // copied into the task.
    return std::async(std::launch::async, [&sandbox, arguments] { return sandbox.run(arguments); });
}

bool stillRunning(std::future<RunResult>& run) {
    // Blocks the caller for up to 700 ms and returns false as soon as the run finishes within that
    // time.
    return run.wait_for(std::chrono::milliseconds(700)) == std::future_status::timeout;
}

bool processesHoldFilesIn(const std::string& folder, size_t count, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The do-while form scans at least once, even when `seconds` is zero.
    do {
        std::set<std::string> holders;
        std::error_code error;
        // Each /proc entry's fd folder is read for symlinks to open files. Entries without one, or
        // that cannot be read, fail silently through their error codes.
        for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
            std::error_code fdError;
            for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
                std::error_code linkError;
                const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
                // The trailing "/" keeps "/a/b" from matching "/a/bc/x". Holders are collected as
                // a set, so a process with several files open in the folder counts once.
                if (!linkError && target.rfind(folder + "/", 0) == 0) holders.insert(process.path().string());
            }
        }
        if (holders.size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

BackgroundProcess::BackgroundProcess(const Sandbox& sandbox, const std::vector<std::string>& argv,
                                     bool ownProcessGroup) {
    // args and envp point into `env` and `argv`, which both stay alive until posix_spawn has
    // returned.
    auto env = sandbox.runEnvironment();
    std::vector<char*> args;
    for (const auto& item : argv)
        args.push_back(const_cast<char*>(item.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& item : env)
        envp.push_back(const_cast<char*>(item.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and output go to /dev/null, while standard error is inherited from the test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownProcessGroup) {
        // Group 0 makes the child's pid its group id, so kill(-pid_) in kill(signal, true) reaches
        // the child and everything it starts in that group.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    int error = ::posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // When spawning fails, the constructor throws, so no destructor runs for the object.
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
}

BackgroundProcess::~BackgroundProcess() {
    kill();
}

void BackgroundProcess::kill() {
    kill(SIGKILL, false);
}

int BackgroundProcess::kill(int signal, bool wholeGroup) {
    // A negative pid sends the signal to the process group; the process is always reaped
    // afterwards through wait().
    if (pid_ <= 0) return -1;
    ::kill(wholeGroup ? -pid_ : pid_, signal);
    return wait();
}

int BackgroundProcess::wait() {
    if (pid_ <= 0) return -1;
    int status = -1;
    // Retries only on EINTR; any other failure still clears pid_ and returns -1.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
}

} // namespace mivora::testing
