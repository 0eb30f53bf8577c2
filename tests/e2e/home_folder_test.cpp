// Where the home folder comes from when HOME is missing, empty or relative: the
// user database, as the platform does, or else a clear error before anything
// is read or written; never "/" and never the current folder.
#include "core/json_tree.h"
#include "platform/filesystem.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace mivora::testing {
namespace {

// Common tail of both error messages in the last test. The user id comes from this process, which
// the database file built by useUserDatabase also maps to the tested home.
const std::string kDatabaseError = " and the user database gives no home folder for user " +
                                   std::to_string(::getuid()) +
                                   ". Set HOME to the absolute path of your home folder.\n";

// The user-database stand-in for runs: our user id mapped to `home`. Nothing
// when the wrapper library is not installed.
std::optional<std::string> nssWrapperLibrary() {
    // The candidate locations are tried in order, and the first one that exists is used.
    for (const char* path :
         {"/usr/lib/x86_64-linux-gnu/libnss_wrapper.so", "/usr/lib/aarch64-linux-gnu/libnss_wrapper.so",
          "/usr/lib64/libnss_wrapper.so", "/usr/lib/libnss_wrapper.so"}) {
        if (platform::fileExists(path)) return std::string(path);
    }
    return std::nullopt;
}

// Maps this process's user and group ids to `home` in passwd and group files inside the sandbox,
// then preloads the wrapper so that user lookups in later runs read those files. Returns false
// when the library is absent, so that callers can skip the test.
bool useUserDatabase(Sandbox& sandbox, const std::string& home) {
    auto library = nssWrapperLibrary();
    if (!library) return false;
    std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
    sandbox.writeFile(sandbox.dir() + "/passwd",
                      "someone:x:" + uid + ":" + gid + ":Someone:" + home + ":/bin/sh\n");
    sandbox.writeFile(sandbox.dir() + "/group", "someone:x:" + gid + ":\n");
    // These variables stay in the sandbox environment, so every later run from this sandbox sees
    // the fake database.
    sandbox.environment["LD_PRELOAD"] = *library;
    sandbox.environment["NSS_WRAPPER_PASSWD"] = sandbox.dir() + "/passwd";
    sandbox.environment["NSS_WRAPPER_GROUP"] = sandbox.dir() + "/group";
    return true;
}

// Runs with HOME unset (nothing) or set to the text.
RunResult runWithHome(Sandbox& sandbox, const std::optional<std::string>& home,
                      const std::vector<std::string>& arguments, const std::string& workingDirectory = "") {
    // The program is started through env so that `-u HOME` can remove HOME even if an earlier
    // iteration stored a value in sandbox.environment.
    std::vector<std::string> argv = {"/usr/bin/env"};
    if (home)
        sandbox.environment["HOME"] = *home;
    else
        argv.insert(argv.end(), {"-u", "HOME"});
    argv.push_back(mivoraBinary());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return sandbox.runProgram(argv, workingDirectory);
}

TEST(HomeFolder, ARelativeHomeEndsEveryCommandBeforeAnythingIsTouched) {
    Sandbox sandbox;
    const std::string cwd = sandbox.tmp() + "/work";
    // A legacy folder that the start-up migration would move, relative to the current folder.
    sandbox.writeFile(cwd + "/home/.mivora/cache/a.png", "legacy");
    // "~" is included because a shell expands it but the program must not, so it counts as
    // relative like the others.
    for (const std::string home : {"home", "./home", "~"}) {
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"status", "--json"}, {"list"}, {"collections", "list"}}) {
            SCOPED_TRACE(home + " " + arguments[0]);
            auto result = runWithHome(sandbox, home, arguments, cwd);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "Error: HOME is set to a relative path (\"" + home +
                                      "\"); set it to the absolute path of your home folder.\n");
        }
    }
    // The unchanged listings show that no migration ran and that nothing was created relative to
    // the working folder.
    EXPECT_EQ(platform::listDirectory(cwd), std::vector<std::string>{"home"});
    EXPECT_EQ(platform::listDirectory(cwd + "/home"), std::vector<std::string>{".mivora"});
    EXPECT_EQ(sandbox.readFile(cwd + "/home/.mivora/cache/a.png"), "legacy");
}

TEST(HomeFolder, UnsetOrEmptyHomeIsTakenFromTheUserDatabase) {
    Sandbox sandbox;
    // The database home ends with "/", but the expected cacheDir does not repeat it: "<home>/"
    // gives "<home>/Library/Caches/...", so the trailing slash must be dropped.
    if (!useUserDatabase(sandbox, sandbox.home() + "/")) GTEST_SKIP() << "libnss_wrapper is not installed";
    // A legacy settings file whose move into Application Support shows which home folder the
    // migration used.
    sandbox.writeFile(sandbox.homePath(".mivora/config/settings.json"), "{}");
    for (const std::optional<std::string>& home :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        SCOPED_TRACE(home ? "empty" : "unset");
        auto result = runWithHome(sandbox, home, {"status", "--json"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(core::Json::parse(result.out).at("paths").at("cacheDir"),
                  sandbox.home() + "/Library/Caches/com.quartelmisko.Mivora/cache");
    }
    EXPECT_EQ(sandbox.readFile(sandbox.homePath(
                  "Library/Application Support/com.quartelmisko.Mivora/config/settings.json")),
              "{}")
        << "the migration ran in the database's home folder";
}

TEST(HomeFolder, NoUsableHomeAnywhereIsAnErrorNeverTheRootFolder) {
    // The root folder's data location is checked before and after, so the test passes only if the
    // runs left its existence unchanged.
    const std::string rootData = "/Library/Application Support/com.quartelmisko.Mivora";
    const bool rootDataExisted = platform::fileExists(rootData);
    // "/", a folder that does not exist and a relative path must each be refused with the same
    // message. Each gets a fresh sandbox because useUserDatabase writes its files there.
    for (const std::string databaseHome : {"/", "/nonexistent-home-of-nobody", "relative"}) {
        Sandbox sandbox;
        if (!useUserDatabase(sandbox, databaseHome)) GTEST_SKIP() << "libnss_wrapper is not installed";
        for (const std::optional<std::string>& home :
             {std::optional<std::string>{}, std::optional<std::string>{""}}) {
            SCOPED_TRACE(databaseHome + (home ? " empty" : " unset"));
            auto result = runWithHome(sandbox, home, {"list", "--json"});
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, std::string("Error: Cannot find your home folder: HOME is ") +
                                      (home ? "empty" : "not set") + kDatabaseError);

            // Help and version need no home folder.
            for (const std::vector<std::string>& arguments :
                 {std::vector<std::string>{"--version"}, {"--help"}, {"help", "list"}}) {
                // Help and version must still succeed with empty standard error when no home
                // folder can be found.
                auto info = runWithHome(sandbox, home, arguments);
                EXPECT_EQ(info.status, 0) << arguments[0] << ": " << info.err;
                EXPECT_EQ(info.err, "");
            }
        }
    }
    EXPECT_EQ(platform::fileExists(rootData), rootDataExisted);
}

} // namespace
} // namespace mivora::testing
