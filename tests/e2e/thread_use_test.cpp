// Threads are started from what the process may use, not from the machine:
// pinned to one processor (`taskset -c 0`), no run of the tool, nor of the
// stand-ins it starts, starts a thread; unpinned, work large enough to pay for
// threads gets them. Counted from a trace of the whole process tree's clones
// (some stand-ins are linked statically, where nothing can be preloaded).
#include "core/json_tree.h"
#include "core/text.h"
#include "platform/parallel_work_capacity.h"
#include "support/collection_fixture.h"
#include "support/icon_fixtures.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>

namespace mivora::testing {
namespace {

struct Counted {
    RunResult result;
    // Each program the tree ran (by file name), with the threads its processes started.
    std::map<std::string, int> threadsByProgram;
};

// Reads the lines of `strace -f -z -e trace=execve,clone,clone3`, each led by
// the caller's id (padded with blanks): `<id> execve("<path>", ...) = 0` and
// `<id> clone3({flags=...CLONE_THREAD..., ...}, 88) = <new id>`.
std::map<std::string, int> threadsByProgram(const std::string& trace) {
    static const std::regex line(R"re(^(\d+) +(execve|clone3?)\((?:"([^"]*)")?(.*) = (\d+)$)re");
    std::map<long, long> processOf;        // a thread's id: its process's
    std::map<long, std::string> programOf; // a process: the program it runs
    std::map<std::string, int> counts;
    std::map<long, std::string> unfinished; // a call cut by another thread's, until it resumes
    for (std::string text : core::splitString(trace, '\n', true)) {
        const long caller = std::stol(text);
        if (const size_t cut = text.find(" <unfinished ...>"); cut != std::string::npos) {
            unfinished[caller] = text.substr(0, cut);
            continue;
        }
        if (const size_t resumed = text.find(" resumed>"); resumed != std::string::npos) {
            text = unfinished[caller] + text.substr(resumed + 9);
            unfinished.erase(caller);
        }
        std::smatch match;
        if (!std::regex_match(text, match, line)) continue;
        const long id = std::stol(match[1]);
        const long process = processOf.contains(id) ? processOf[id] : id;
        if (match[2] == "execve") {
            programOf[process] = platform::lastPathComponent(match[3].str());
            counts.try_emplace(programOf[process], 0);
        } else if (match[4].str().find("CLONE_THREAD") != std::string::npos) {
            ++counts[programOf[process]];
            processOf[std::stol(match[5])] = process;
        } else {
            programOf[std::stol(match[5])] = programOf[process]; // until it runs a program of its own
        }
    }
    return counts;
}

Counted runCounted(Sandbox& sandbox, bool pinned, const std::vector<std::string>& arguments) {
    const std::string log = sandbox.tmp() + "/threads.log";
    std::vector<std::string> argv;
    if (pinned) argv = {"taskset", "-c", "0"};
    argv.push_back(mivoraBinary());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Counted counted{
        sandbox.runTraced(log, {"-qq", "-z", "-e", "signal=none", "-e", "trace=execve,clone,clone3"}, argv),
        {}};
    counted.threadsByProgram = threadsByProgram(sandbox.readFile(log).value_or(""));
    return counted;
}

TEST(ThreadUse, PinnedToOneProcessorNoRunStartsAThreadWhileUnpinnedLargeWorkDoes) {
    Sandbox sandbox;
    appendStandinsToPath(sandbox);
    addAppWithIcon(sandbox, "Notion", typicalIcns());
    // Enough bundles for the listing to read them on several threads.
    for (int i = 0; i < 600; ++i)
        sandbox.addApp(
            {.name = "App " + std::to_string(i), .bundleId = "com.example.app" + std::to_string(i)});
    writeCollection(sandbox, "bench", manifestDocument("bench", "Bench", {}));
    // A 2048-pixel icon on a flat background: 16 MiB of rows to compress.
    image::Bitmap art = solidBitmap(2048, 2048, {250, 248, 245, 255});
    fillRect(art, 400, 400, 1200, 1200, {30, 90, 200, 255});
    const std::string image = sandbox.homePath("art/big.png");
    sandbox.writeFile(image, pngBytes(art));

    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        bool threadsWhenUnpinned;          // work that pays for threads
        std::vector<std::string> programs; // the programs the run starts, mivora included
    };
    const std::vector<std::string> withStandins = {"mivora", "iconutil", "sips"};
    const std::vector<Case> cases = {
        {"collections add of a 2048-pixel icon",
         {"collections", "add", "bench", "Notion", image},
         true,
         withStandins},
        {"apps over 600 bundles", {"apps", "--json"}, true, {"mivora"}},
        {"extract-icon through the stand-ins",
         {"extract-icon", "Notion", "--out", sandbox.tmp() + "/out.png"},
         false,
         withStandins},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Counted pinned = runCounted(sandbox, true, c.arguments);
        ASSERT_EQ(pinned.result.status, 0) << pinned.result.err;
        for (const std::string& program : c.programs)
            EXPECT_TRUE(pinned.threadsByProgram.contains(program)) << program << " not seen in the trace";
        for (const auto& [program, threads] : pinned.threadsByProgram)
            EXPECT_EQ(threads, 0) << program;
        if (!c.threadsWhenUnpinned || platform::usableProcessorCount() < 2) continue;
        Counted unpinned = runCounted(sandbox, false, c.arguments);
        ASSERT_EQ(unpinned.result.status, 0) << unpinned.result.err;
        EXPECT_GT(unpinned.threadsByProgram["mivora"], 0) << "the trace or the threads are not at work";
    }
}

} // namespace
} // namespace mivora::testing
