/*
 * Tests runShell: it trims standard output, and its failure texts are "Exit code N: " plus the
 * trimmed standard error or output. Time-outs report whole seconds and end the child's whole
 * process group, an interrupt is passed on and raised again, and large output on both streams is
 * drained. Work in whileRunning runs while the program runs. The tests also check that shellQuote
 * passes operands through unchanged and refuses a NUL. Helpers poll /proc/<pid>/stat every 20 ms
 * to see whether a process has ended.
 */
#include "core/errors.h"
#include "core/shell.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mivora::core {
namespace {

// Returns the CLIError's text after checking its kind. When runShell returns instead of throwing,
// it returns "(no failure)" so the comparison fails visibly.
std::string failureOf(const std::string& command, double timeout = 15) {
    try {
        runShell(command, timeout);
    } catch (const CLIError& error) {
        EXPECT_EQ(error.kind(), CLIError::Kind::shellFailed);
        return error.what();
    }
    return "(no failure)";
}

TEST(RunShell, ReturnsStandardOutputTrimmed) {
    // Leading spaces and the trailing newline are trimmed, and standard error never enters the
    // result.
    EXPECT_EQ(runShell("printf '  word\\n'", 15), "word");
    EXPECT_EQ(runShell("true", 15), "");
    EXPECT_EQ(runShell("echo out; echo err >&2", 15), "out");
    // Unicode white space too: a no-break space, a line separator, NEL.
    EXPECT_EQ(runShell("printf '\\302\\240word\\342\\200\\250\\302\\205\\n'", 15), "word");
}

TEST(RunShell, FailureTexts) {
    // The message takes standard error when there is any, else standard output. Standard error
    // wins over output and is trimmed, as " err " becomes "err".
    struct Case {
        std::string command;
        std::string message;
    } cases[] = {
        {"echo word >&2; exit 2", "Exit code 2: word"},
        {"echo word; exit 1", "Exit code 1: word"},
        {"echo out; echo ' err ' >&2; exit 3", "Exit code 3: err"},
        {"exit 4", "Exit code 4: "},
        // Output that is not UTF-8 reads as empty text.
        {"printf '\\377\\376' >&2; exit 5", "Exit code 5: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.command), c.message) << c.command;
}

TEST(RunShell, TimeOutTerminatesAndDropsTheFraction) {
    auto start = std::chrono::steady_clock::now();
    // 1.5 seconds is reported as 1s. The elapsed time under 5 s shows the 30-second sleep was cut
    // short, not waited out.
    EXPECT_EQ(failureOf("sleep 30", 1.5), "Command timed out after 1s");
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// The fields follow the last ')' because the command name in parentheses may itself hold one. For
// example, "1234 (sleep) S 1 ..." has ')' at index 11, so substr(13, 1) is "S". An unreadable file
// reads as empty text and gives "gone".
std::string processState(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? "gone" : text.substr(close + 2, 1);
}

TEST(RunShell, TimedOutChildIsTerminated) {
    char dir[] = "/tmp/mivora-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string pidFile = std::string(dir) + "/pid";
    // $$ is the shell's pid, and exec makes sleep take over that same pid, so the pid file names
    // the process that timed out.
    EXPECT_EQ(failureOf("echo $$ > " + pidFile + "; exec sleep 30", 1), "Command timed out after 1s");
    std::ifstream in(pidFile);
    std::string pid;
    in >> pid;
    ASSERT_FALSE(pid.empty());
    std::string state;
    // Polls for up to 50 × 20 ms = 1 s. "Z" counts as ended: a zombie has exited but has not yet
    // been reaped.
    for (int i = 0; i < 50; ++i) {
        state = processState(pid);
        if (state == "Z" || state == "gone") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(state == "Z" || state == "gone") << state;
    std::filesystem::remove_all(dir);
}

// Polls for up to 100 × 20 ms = 2 s, because the shell may not have written the file yet when it
// is first read.
std::string readPid(const std::string& file) {
    std::string pid;
    for (int i = 0; i < 100 && pid.empty(); ++i) {
        std::ifstream in(file);
        in >> pid;
        if (pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid;
}

bool endsSoon(const std::string& pid) {
    for (int i = 0; i < 100; ++i) {
        auto state = processState(pid);
        if (state == "Z" || state == "gone") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A shell line that leaves a background job: the job is part of what timed out.
TEST(RunShell, TimeOutEndsTheChildsWholeProcessGroup) {
    char dir[] = "/tmp/mivora-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string pidFile = std::string(dir) + "/pid";
    // $! is the background sleep's pid. Its streams are sent to /dev/null so it holds none of
    // runShell's pipes, and it can only end by the kill of its group.
    EXPECT_EQ(failureOf("sleep 30 </dev/null >/dev/null 2>&1 & echo $! > " + pidFile + "; wait", 1),
              "Command timed out after 1s");
    std::string pid = readPid(pidFile);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(endsSoon(pid)) << processState(pid);
    std::filesystem::remove_all(dir);
}

// Ctrl-C reaches only the terminal's foreground group; the runner passes it on to
// the child's group and then lets it end (or be handled by) the caller as before.
TEST(RunShell, InterruptionIsPassedOnToTheChildsGroupAndRaisedAgain) {
    char dir[] = "/tmp/mivora-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string pidFile = std::string(dir) + "/pid";
    // The test forks so the re-raised SIGINT ends a disposable child rather than the test process.
    pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        try {
            // Every exception is swallowed and _exit(0) follows. A plain exit status would then
            // fail the WIFSIGNALED check, so only a re-raised signal passes.
            runShell("sleep 30 </dev/null >/dev/null 2>&1 & echo $! > " + pidFile + "; wait", 15);
        } catch (...) {
        }
        ::_exit(0);
    }
    // Once the pid is readable, the background job exists, so the interrupt arrives while runShell
    // is waiting.
    std::string pid = readPid(pidFile);
    ASSERT_FALSE(pid.empty());
    ::kill(caller, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(endsSoon(pid)) << processState(pid);
    std::filesystem::remove_all(dir);
}

TEST(RunShell, TimeOutOfTwoPointNineSecondsSaysTwo) {
    EXPECT_EQ(failureOf("sleep 30", 2.9), "Command timed out after 2s");
}

TEST(RunShell, BackgroundChildHoldingThePipesCountsAgainstTheTimeOut) {
    EXPECT_EQ(failureOf("sleep 30 & echo started", 1), "Command timed out after 1s");
}

TEST(RunShell, LargeOutputOnBothStreamsDoesNotBlock) {
    // Each stream gets 300000 bytes, more than a default Linux pipe buffer, so a runner that
    // drained one stream before the other would block.
    std::string out =
        runShell("head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2", 15);
    EXPECT_EQ(out.size(), 300000u);
}

// Work given to be done while the program runs is done once it has started and
// before it ends: the program reads a FIFO that only that work writes to, and
// the work's opening of it waits for the program to open it for reading.
TEST(RunShell, WorkWhileRunningOverlapsTheProgram) {
    char dir[] = "/tmp/mivora-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/answer";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    platform::SpawnOptions options;
    bool written = false;
    // Opening the FIFO for writing blocks until cat opens it for reading, and cat blocks until
    // this work writes. cat printing the text therefore shows the two overlapped.
    options.whileRunning = [&] {
        std::ofstream(fifo) << "from the work";
        written = true;
    };
    EXPECT_EQ(runShell("cat " + shellQuote(fifo), 15, options), "from the work");
    EXPECT_TRUE(written);
    std::filesystem::remove_all(dir);
}

TEST(ShellQuote, ApostropheReachesTheProgramUnchanged) {
    // The operands hold apostrophes, command substitution, backticks, double quotes, a backslash
    // and a "-n". printf '%s' prints each unchanged only if the shell sees it as one literal word.
    for (const std::string operand : {"Tom's App.app", "a'b'c", "'", "$(touch pwned) `x` \"q\" \\ -n"}) {
        EXPECT_EQ(runShell("printf '%s' " + shellQuote(operand), 15), operand);
    }
    // Each apostrophe closes the single-quoted text, adds an escaped apostrophe and reopens the
    // quote.
    EXPECT_EQ(shellQuote("Tom's"), "'Tom'\\''s'");
}

TEST(ShellQuote, AnOperandHoldingANulIsRefusedNotCutShort) {
    // The (pointer, 26) constructor keeps the NUL and the "/../.." after it. Quoting such text
    // would silently cut the operand at the NUL, so it is refused instead.
    for (const std::string& operand :
         {std::string("/Applications/A.app\0/../..", 26), std::string(1, '\0')}) {
        try {
            shellQuote(operand);
            // Reached only if shellQuote returned instead of throwing.
            ADD_FAILURE() << "quoted";
        } catch (const CLIError& error) {
            EXPECT_EQ(error.kind(), CLIError::Kind::shellFailed);
            EXPECT_STREQ(error.what(), "Failed to start process: an operand holds a NUL character");
        }
    }
}

} // namespace
} // namespace mivora::core
