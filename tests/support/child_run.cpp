/*
 * Starts programs with posix_spawn and either waits for them or hands back their pid. runChild
 * wires standard output and error to pipes and gives the child a process group of its own. It
 * drains both pipes with poll until each reaches end of file or the deadline passes, kills the
 * group on timeout and reaps the child. startChild sends the output to files and leaves waiting to
 * the caller. Both give the child /dev/null as input and close every descriptor above 2 in it.
 */
#include "support/child_run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mivora::testing {

namespace {

// The pointers borrow from items, so items must outlive their use; the trailing null ends the list
// as exec expects.
std::vector<char*> pointersTo(const std::vector<std::string>& items) {
    std::vector<char*> pointers;
    for (const auto& item : items)
        pointers.push_back(const_cast<char*>(item.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Taking the descriptor by reference and setting it to -1 makes a second call a no-op, so the
// cleanup paths may close the same end twice.
void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

int startChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& workingDirectory, const std::string& outPath, const std::string& errPath) {
    if (argv.empty()) return -1;
    std::vector<char*> args, envp;
    for (const auto& item : argv)
        args.push_back(const_cast<char*>(item.c_str()));
    for (const auto& item : environment)
        envp.push_back(const_cast<char*>(item.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    pid_t pid = -1;
    // posix_spawn reports failure through its return value rather than errno, so only that value
    // decides the -1.
    const int error = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

RunResult runChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                   const std::string& workingDirectory, double timeoutSeconds) {
    RunResult result;
    // Close-on-exec: another thread's child must not inherit our pipes' ends,
    // or our reads would wait for that child too.
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (argv.empty() || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.err = argv.empty() ? "nothing to run" : std::strerror(errno);
        for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1]})
            closeQuietly(*fd);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Process group 0 makes the child lead a new group whose id is its pid, which is what
    // kill(-pid) reaches later.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    auto args = pointersTo(argv), envp = pointersTo(environment);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Our copies of the write ends must close here: the reads below see end of file only once no
    // process holds a write end.
    closeQuietly(outPipe[1]);
    closeQuietly(errPipe[1]);
    if (error != 0) {
        closeQuietly(outPipe[0]);
        closeQuietly(errPipe[0]);
        result.err = std::strerror(error);
        return result;
    }

    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeoutSeconds));
    int fds[2] = {outPipe[0], errPipe[0]};
    std::string* buffers[2] = {&result.out, &result.err};
    char chunk[65536];
    while (fds[0] >= 0 || fds[1] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd polls[2];
        int which[2];
        nfds_t count = 0;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0) continue;
            polls[count] = {fds[i], POLLIN, 0};
            which[count++] = i;
        }
        // The extra millisecond covers the truncation of left, so poll does not wake just short of
        // the deadline and loop again with a zero wait.
        const int ready = ::poll(polls, count, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno != EINTR) {
            result.timedOut = true; // no way left to wait for the end
            break;
        }
        for (nfds_t k = 0; ready > 0 && k < count; ++k) {
            if (polls[k].revents == 0) continue;
            const int i = which[k];
            // A hang-up also sets revents; the read then returns 0, and the stream is closed and
            // dropped from the next poll.
            const ssize_t got = ::read(fds[i], chunk, sizeof chunk);
            if (got > 0)
                buffers[i]->append(chunk, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                closeQuietly(fds[i]);
        }
    }
    closeQuietly(fds[0]);
    closeQuietly(fds[1]);
    // A program past its time goes with everything it started; one that ended by
    // itself may have left a process running on purpose (a helper holding a turn).
    if (result.timedOut) ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // If waitpid fails for any other reason, status stays -1.
        if (errno != EINTR) return result;
    }
    // An exit code and a signal number share one field: status 9 is either exit(9) or SIGKILL, so
    // the number alone does not tell them apart.
    result.status =
        WIFEXITED(status) ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? WTERMSIG(status) : status);
    return result;
}

} // namespace mivora::testing
