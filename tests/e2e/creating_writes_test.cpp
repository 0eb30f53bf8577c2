// Every file the tool makes goes through one creating write: a copy cut short
// by the file-size limit leaves nothing behind, a new file gets the mode the
// umask gives one (never its source's bits), and what killed runs left in a
// folder is swept by the next run that writes there once it is old enough.
#include "core/json_tree.h"
#include "platform/filesystem.h"
#include "platform/uuid.h"
#include "support/collection_fixture.h"
#include "support/dock_fixture.h"
#include "support/icon_cache_fixture.h"
#include "support/icon_commands_fixture.h"
#include "support/icon_fixtures.h"
#include "support/sandbox.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace mivora::testing {
namespace {

// Dates a file or folder `ago` back, as a run killed that long ago leaves it.
void age(const std::string& path, std::chrono::minutes ago) {
    auto then = std::chrono::system_clock::now() - ago;
    struct timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(then);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}
void age(const std::string& path, int hours) {
    age(path, std::chrono::hours(hours));
}

// A PNG that does not compress: noise of `side` x `side` pixels.
std::string noisePNG(int side) {
    image::Bitmap bitmap = solidBitmap(side, side, {0, 0, 0, 255});
    std::mt19937 random(7);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            auto value = static_cast<uint8_t>(random());
            setPixel(bitmap, x, y,
                     {value, static_cast<uint8_t>(value * 7), static_cast<uint8_t>(value * 13), 255});
        }
    }
    return pngBytes(bitmap);
}

TEST(CreatingWrites, ACopyCutShortByTheFileSizeLimitLeavesNoPartialImage) {
    Sandbox sandbox;
    prepareIconCommands(sandbox, /*dark=*/false);
    std::string notes = sandbox.addApp({.name = "Notes"});
    std::string icon = sandbox.tmp() + "/big.png";
    sandbox.writeFile(icon, noisePNG(300)); // about 350 KB, past the limit below
    ASSERT_GT(sandbox.readFile(icon)->size(), 200'000u);

    for (const char* slot : {"dark", "light"}) { // cached only, and applied first
        SCOPED_TRACE(slot);
        // 256 blocks of 512 bytes: the icon cache and preferences fit, the image does not.
        auto result = runAfter(sandbox, "ulimit -f 256",
                               {"set-icon", notes, icon, "--appearance", slot, "--no-refresh"});
        EXPECT_EQ(result.status, 1) << result.out;
        // (once applied, the message also says that the icon is on the bundle)
        EXPECT_NE(result.err.find("Cannot write " + cachedImagesFolder(sandbox) + "/"), std::string::npos)
            << result.err;
        EXPECT_TRUE(result.err.ends_with(".png: File too large\n")) << result.err;
        EXPECT_EQ(cachedImageNames(sandbox), std::vector<std::string>{})
            << "no partial image, no temporary file";
        EXPECT_EQ(lightImageOf(sandbox, notes), "");
    }
    // Without the limit the same copy is whole.
    auto result =
        runAfter(sandbox, "true", {"set-icon", notes, icon, "--appearance", "light", "--no-refresh"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(sandbox.readFile(lightImageOf(sandbox, notes)), sandbox.readFile(icon));
}

// A file renamed into place: its temporary file, and the line of the trace.
struct TracedRename {
    std::string from, to;
    size_t line;
};

// The renames and the flushed files (by path) of a trace taken with
// `strace -f -y -s 4096 -e trace=fsync,fdatasync,rename,renameat,renameat2`.
struct SyscallTrace {
    std::vector<TracedRename> renames;
    std::vector<std::pair<std::string, size_t>> flushes;

    explicit SyscallTrace(const std::string& text) {
        static const std::regex flush(R"re((?:fsync|fdatasync)\(\d+<([^>]*)>)re");
        static const std::regex renameAt(
            R"re(renameat2?\(\d+<([^>]*)>, "([^"]*)", \d+<([^>]*)>, "([^"]*)")re");
        static const std::regex rename(R"re(\brename\("([^"]*)", "([^"]*)"\))re");
        std::istringstream in(text);
        size_t index = 0;
        for (std::string line; std::getline(in, line); ++index) {
            std::smatch match;
            if (std::regex_search(line, match, flush)) {
                flushes.emplace_back(match[1], index);
            } else if (std::regex_search(line, match, renameAt)) {
                renames.push_back({std::string(match[1]) + "/" + std::string(match[2]),
                                   std::string(match[3]) + "/" + std::string(match[4]), index});
            } else if (std::regex_search(line, match, rename)) {
                renames.push_back({match[1], match[2], index});
            }
        }
    }

    // Whether `path` was flushed before the trace's line `before`.
    bool flushedBefore(const std::string& path, size_t before) const {
        return std::any_of(flushes.begin(), flushes.end(), [&](const auto& flushed) {
            return flushed.first == path && flushed.second < before;
        });
    }
};

// A creating write flushes its temporary file before it renames it into place,
// so that a crash right after the rename never leaves an empty or partial file
// under the destination's name: the atomic write, the copy, and the write
// prepared ahead of a lock and renamed once it is taken.
TEST(CreatingWrites, EveryFileIsFlushedBeforeItIsRenamedIntoPlace) {
    const char* strace = "/usr/bin/strace";
    ASSERT_TRUE(platform::fileExists(strace)) << "strace is missing: scripts/install-deps.sh installs it";
    Sandbox sandbox;
    prepareIconCommands(sandbox, /*dark=*/false);
    std::string notes = sandbox.addApp({.name = "Notes"});
    std::string icon = writeIcon(sandbox, sandbox.tmp() + "/icon.png");
    writeCollection(sandbox, "naruto", manifestDocument("naruto", "Naruto", {}));
    const std::string collection = collectionFolder(sandbox, "naruto");
    const std::string support = sandbox.homePath("Library/Application Support/com.quartelmisko.Mivora");

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::function<std::vector<std::string>()> written; // the files the run put in place
    } cases[] = {
        {"set-icon: the cached image (a copy) and icon-cache.json (an atomic write)",
         {"set-icon", notes, icon, "--appearance", "light", "--no-refresh"},
         [&] {
             return std::vector<std::string>{lightImageOf(sandbox, notes), support + "/icon-cache.json"};
         }},
        {"collections add: the staged icons (written ahead) and the manifest",
         {"collections", "add", "naruto", "Cool App", icon, "--force"},
         [&] {
             return std::vector<std::string>{collection + "/icons/cool-app.png",
                                             collection + "/raw/cool-app.png", collection + "/manifest.json"};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = sandbox.dir() + "/strace.log";
        std::vector<std::string> argv = {mivoraBinary()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        auto result = sandbox.runTraced(log,
                                        {"-y", "-s", "4096", "-qq", "-e", "signal=none", "-e",
                                         "trace=fsync,fdatasync,rename,renameat,renameat2"},
                                        argv);
        ASSERT_EQ(result.status, 0) << result.err;
        SyscallTrace trace(sandbox.readFile(log).value_or(""));
        for (const auto& written : c.written()) {
            // The trace names files by where their descriptors lead: links resolved.
            const std::string path = std::filesystem::canonical(platform::parentPath(written)).string() +
                                     "/" + platform::lastPathComponent(written);
            SCOPED_TRACE(path);
            size_t renamed = 0;
            for (const auto& rename : trace.renames) {
                if (rename.to != path) continue;
                ++renamed;
                EXPECT_TRUE(isTemporaryFileOf(rename.from, path)) << rename.from;
                EXPECT_TRUE(trace.flushedBefore(rename.from, rename.line))
                    << rename.from << " not flushed first";
            }
            EXPECT_GE(renamed, 1u) << "no rename into place in the trace";
        }
    }
}

class Leftovers : public ::testing::Test {
protected:
    void SetUp() override {
        prepareIconCommands(sandbox, /*dark=*/false);
        notes = sandbox.addApp({.name = "Notes"});
        icon = writeIcon(sandbox, sandbox.tmp() + "/icon.png");
        addAppWithIcon(sandbox, "Paint", typicalIcns());
    }

    // A leftover file (or, with `folder`, a folder holding one file) dated `hours` back.
    std::string leave(const std::string& path, int hours, bool folder = false) const {
        if (folder) {
            sandbox.writeFile(path + "/Contents/Info.plist", "left behind");
            age(path + "/Contents/Info.plist", hours);
            age(path + "/Contents", hours);
        } else {
            sandbox.writeFile(path, "left behind");
        }
        age(path, hours);
        return path;
    }

    Sandbox sandbox;
    std::string notes, icon;
};

TEST_F(Leftovers, OldOnesOfOurNamingAreSweptByTheNextWriteYoungOnesAndOthersStay) {
    const std::string support = sandbox.homePath("Library/Application Support/com.quartelmisko.Mivora");
    const std::string images = cachedImagesFolder(sandbox);
    const std::string uuid = platform::newUUIDString();
    struct Leftover {
        std::string path;
        bool old, ours, folder;
    };
    const std::vector<Leftover> leftovers = {
        // temporary files of atomic writes and copies
        {support + "/.icon-cache.json.Ab12Cd", true, true, false},
        {support + "/.icon-cache.json.Zz99Yy", false, true, false},
        {images + "/." + uuid + ".png.q1W2e3", true, true, false},
        {images + "/." + platform::newUUIDString() + ".png.r4T5y6", false, true, false},
        // a folder a removal moved aside
        {images + "/.Old.app.removing-" + platform::newUUIDString(), true, true, true},
        // our items in the temporary folder
        {sandbox.tmp() + "/mivora-extract-" + platform::newUUIDString(), true, true, true},
        {sandbox.tmp() + "/mivora-" + platform::newUUIDString() + ".png", true, true, false},
        {sandbox.tmp() + "/mivora-bundled-" + platform::newUUIDString() + ".png", false, true, false},
        // look-alikes that are not ours, however old
        {support + "/.notes.txt.backup", true, false, false},
        {images + "/.zshrc.AbCdEf", true, false, false},
        {support + "/.icon-cache.json.bak", true, false, false},
        {sandbox.tmp() + "/mivora-sandbox-AbCdEf", true, false, true},
    };
    for (const auto& leftover : leftovers)
        leave(leftover.path, leftover.old ? 2 : 0, leftover.folder);

    // set-icon writes the cached image and icon-cache.json; extract-icon makes its temporary folder.
    auto set = sandbox.run({"set-icon", notes, icon, "--appearance", "light", "--no-refresh"});
    ASSERT_EQ(set.status, 0) << set.err;
    auto extract =
        sandbox.run({"extract-icon", "Paint", "--out", sandbox.homePath("paint.png"), "--size", "32"});
    ASSERT_EQ(extract.status, 0) << extract.err;

    for (const auto& leftover : leftovers) {
        bool swept = leftover.old && leftover.ours;
        EXPECT_EQ(platform::fileExists(leftover.path), !swept) << leftover.path;
    }
}

// A temporary file may be another run's, still being written: one that runs
// slowly (lock waits, programs, a download) keeps its file for minutes. Only one
// past the hour that no run lasts is a killed run's.
TEST_F(Leftovers, OnlyTemporaryFilesOverAnHourOldAreSwept) {
    using std::chrono::minutes;
    const std::string support = sandbox.homePath("Library/Application Support/com.quartelmisko.Mivora");
    const std::string images = cachedImagesFolder(sandbox);
    struct Case {
        minutes old;
        bool swept;
    } cases[] = {{minutes(10), false}, {minutes(50), false}, {minutes(70), true}, {minutes(24 * 60), true}};
    std::vector<std::string> paths;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string suffix = "Ab12C" + std::to_string(i);
        // beside icon-cache.json (an atomic write) and in the cached images (a copy)
        for (const std::string& path : {support + "/.icon-cache.json." + suffix,
                                        images + "/." + platform::newUUIDString() + ".png." + suffix}) {
            leave(path, 0);
            age(path, cases[i].old);
            paths.push_back(path);
        }
    }

    auto set = sandbox.run({"set-icon", notes, icon, "--appearance", "light", "--no-refresh"});
    ASSERT_EQ(set.status, 0) << set.err;
    for (size_t i = 0; i < paths.size(); ++i) {
        const auto& c = cases[i / 2];
        EXPECT_EQ(platform::fileExists(paths[i]), !c.swept)
            << paths[i] << ", " << c.old.count() << " minutes old";
    }
}

TEST_F(Leftovers, AnOldRemovalLeftInTheProxyFolderNoLongerKeepsItFromGoing) {
    auto calculator = addPinnedSystemApp(sandbox, "Calculator", "com.apple.calculator");
    auto setAndRemove = [&](const std::function<void()>& between) {
        auto set = sandbox.run({"set-icon", calculator.path, icon, "--no-refresh"});
        ASSERT_EQ(set.status, 0) << set.err;
        between();
        auto removed = sandbox.run({"remove-icon", calculator.path, "--no-refresh"});
        ASSERT_EQ(removed.status, 0) << removed.err;
    };
    // Runs killed half-way through removing the proxy left their folders aside:
    // one long ago, one just now (which may be a removal under way).
    const std::string aside = calculator.proxyFolder + "/.Calculator.app.removing-";
    const std::string old = aside + platform::newUUIDString(), young = aside + platform::newUUIDString();
    setAndRemove([&] {
        leave(old, 2, /*folder=*/true);
        leave(young, 0, /*folder=*/true);
    });
    EXPECT_FALSE(platform::fileExists(old));
    EXPECT_EQ(platform::listDirectory(calculator.proxyFolder),
              std::vector<std::string>{platform::lastPathComponent(young)})
        << "the young one stays, and keeps the folder";

    setAndRemove([&] {
        age(young + "/Contents", 2);
        age(young, 2);
    });
    EXPECT_FALSE(platform::fileExists(calculator.proxyFolder)) << "swept, then removed as empty";
}

} // namespace
} // namespace mivora::testing
