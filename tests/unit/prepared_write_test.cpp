// The creating write in two steps: the bytes written and flushed first, put in
// place later only while the destination's folder is the one written in, and
// nothing left behind, in any folder, by a write that is not put in place or
// that fails. Several files written into one folder at once, and the file a
// write through another program replaced, held until it is let go.
#include "platform/filesystem.h"
#include "support/sandbox.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mivora::platform {
namespace {

size_t openDescriptors() {
    size_t count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (::readdir(folder) != nullptr)
            ++count;
        ::closedir(folder);
    }
    return count;
}

std::vector<std::string> entries(const std::string& folder) {
    return listDirectory(folder).value_or(std::vector<std::string>{});
}

TEST(PreparedWrite, PutsItsBytesInPlaceOnlyIntoTheFolderItWasWrittenIn) {
    mivora::testing::Sandbox sandbox;
    const std::string folder = sandbox.homePath("icons"), aside = sandbox.homePath("icons.old");
    sandbox.writeFile(folder + "/kept.png", "old");

    struct Case {
        const char* name;
        bool replaceFolder; // the folder moved aside and a new one put at its path before commit()
        bool commit;        // or the write dropped without it
    } cases[] = {
        {"committed", false, true},
        {"dropped", false, false},
        {"committed after the folder was replaced", true, true},
        {"dropped after the folder was replaced", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeItemQuietly(aside);
        {
            PreparedWrite write(folder + "/kept.png", "new");
            EXPECT_EQ(entries(folder).size(), 2u) << "the temporary file beside the old one";
            if (c.replaceFolder) {
                ASSERT_EQ(::rename(folder.c_str(), aside.c_str()), 0);
                sandbox.writeFile(folder + "/kept.png", "old");
            }
            if (c.commit) {
                EXPECT_EQ(write.commit(), !c.replaceFolder);
            }
        }
        const bool putInPlace = c.commit && !c.replaceFolder;
        EXPECT_EQ(sandbox.readFile(folder + "/kept.png"), putInPlace ? "new" : "old");
        EXPECT_EQ(entries(folder), std::vector<std::string>{"kept.png"});
        if (c.replaceFolder) {
            EXPECT_EQ(entries(aside), std::vector<std::string>{"kept.png"});
        }
        sandbox.writeFile(folder + "/kept.png", "old");
    }
}

// Dates a file `hours` back, as a run killed that long ago leaves it.
void age(const std::string& path, int hours) {
    struct timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - hours * 3600;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(WriteFilesAtomically, WritesEachFileAndSweepsTheOldLeftoversOfEveryName) {
    mivora::testing::Sandbox sandbox;
    const std::string folder = sandbox.homePath("icon.iconset");
    struct Leftover {
        std::string name;
        int hours;
        bool swept;
    } leftovers[] = {
        {".a.png.Ab12Cd", 2, true},  // of the first name
        {".b.png.Zz99Yy", 2, true},  // of the second
        {".b.png.Qq11Ww", 0, false}, // young: maybe another run's, still being written
        {".c.png.Ee33Rr", 2, false}, // of a name not written now
        {".notes.backup", 2, false}, // not of our naming
    };
    for (const auto& leftover : leftovers) {
        sandbox.writeFile(folder + "/" + leftover.name, "left behind");
        age(folder + "/" + leftover.name, leftover.hours);
    }
    sandbox.writeFile(folder + "/b.png", "old");

    writeFilesAtomically(folder, {{"a.png", "first"}, {"b.png", "second"}}, Durability::unflushed);
    EXPECT_EQ(sandbox.readFile(folder + "/a.png"), "first");
    EXPECT_EQ(sandbox.readFile(folder + "/b.png"), "second");
    for (const auto& leftover : leftovers)
        EXPECT_EQ(fileExists(folder + "/" + leftover.name), !leftover.swept) << leftover.name;
    EXPECT_EQ(entries(folder).size(), 2u + 3u);
}

TEST(WriteFilesAtomically, StopsAtTheFirstFileThatFailsKeepingThoseBeforeIt) {
    mivora::testing::Sandbox sandbox;
    const std::string folder = sandbox.homePath("icon.iconset");
    sandbox.writeFile(folder + "/kept", "");
    const size_t before = openDescriptors();
    // A name so long that its temporary file's name is refused (ENAMETOOLONG).
    EXPECT_THROW(writeFilesAtomically(folder, {{"first", "1"}, {std::string(250, 'n'), "2"}, {"third", "3"}}),
                 FileSystemError);
    EXPECT_EQ(openDescriptors(), before);
    auto names = entries(folder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"first", "kept"}));
    EXPECT_THROW(writeFilesAtomically(sandbox.homePath("missing/folder"), {{"a", "1"}}), FileSystemError);
}

// The descriptors of this process that hold a file removed since.
size_t heldRemovedFiles() {
    size_t count = 0;
    for (const auto& name : entries("/proc/self/fd")) {
        char target[4096];
        const ssize_t length = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target);
        if (length > 0 && std::string_view(target, static_cast<size_t>(length)).ends_with(" (deleted)"))
            ++count;
    }
    return count;
}

TEST(WriteFileThrough, HoldsTheFileItReplacedUntilItIsLetGo) {
    mivora::testing::Sandbox sandbox;
    const std::string path = sandbox.homePath("out.png");
    auto produce = [](const std::string& bytes) {
        return [bytes](const std::string& output) {
            std::FILE* file = std::fopen(output.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        };
    };
    const size_t before = heldRemovedFiles();
    {
        ReplacedFile nothing = writeFileThrough(path, produce("first"));
        EXPECT_EQ(heldRemovedFiles(), before) << "nothing was there to replace";
    }
    ReplacedFile previous = writeFileThrough(path, produce("second"));
    EXPECT_EQ(sandbox.readFile(path), "second");
    EXPECT_EQ(heldRemovedFiles(), before + 1) << "the first file, out of its place";
    previous.release();
    EXPECT_EQ(heldRemovedFiles(), before);
    writeFileThrough(path, produce("third")); // let go at once
    EXPECT_EQ(heldRemovedFiles(), before);
    EXPECT_EQ(sandbox.readFile(path), "third");
}

TEST(CreatingWrites, AWriteThatFailsKeepsNoDescriptorOpen) {
    mivora::testing::Sandbox sandbox;
    const std::string folder = sandbox.homePath("files");
    sandbox.writeFile(folder + "/a", "a");
    // A name so long that its temporary file's name is refused (ENAMETOOLONG).
    const std::string tooLong = folder + "/" + std::string(250, 'n');
    const size_t before = openDescriptors();
    for (int i = 0; i < 200; ++i) {
        EXPECT_THROW(writeFileAtomically(tooLong, "x"), FileSystemError);
        EXPECT_THROW(PreparedWrite(tooLong, "x"), FileSystemError);
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(entries(folder), std::vector<std::string>{"a"});
}

} // namespace
} // namespace mivora::platform
