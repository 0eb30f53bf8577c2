// SIGTERM and SIGINT at each step of every command that changes an
// application. A fake program signals the run at the chosen moment: the helper
// once it has changed the bundle (or failed to), `sips` while the cache is
// written, `osascript` while an application is quit, `killall` during the
// refresh. A signal that comes once the bundle has changed ends the run with
// 128 + the signal and one line saying what stands, the bundle, the cache, the
// Dock tile and the proxy records agreeing; one that comes before changes
// nothing and says nothing; a batch ends after the item in hand. And a signal
// ends a wait for a lock or an answer within a second, with nothing changed.
#include "core/json_tree.h"
#include "platform/file_reading.h"
#include "platform/filesystem.h"
#include "support/catalog_fixture.h"
#include "support/catalog_server.h"
#include "support/collection_fixture.h"
#include "support/dock_fixture.h"
#include "support/icon_cache_fixture.h"
#include "support/icon_commands_fixture.h"
#include "support/icon_fixtures.h"
#include "support/icons_driver.h"
#include "support/lock_waiters.h"
#include "support/sandbox.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mivora::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Outcome of one run as gathered by SignallableRun::wait, with `at` taken the moment waitpid
// returns so the wait test can measure how long the run took to end after it was signalled.
struct Ended {
    int status = -1; // as a shell reports it: the exit status, or 128 + the signal that killed it
    // Set only when WIFSIGNALED is true. Both a self-exit with 128 + n and a death by signal n
    // give the same `status`, so this field is the only way to tell a run that caught the signal
    // and ended itself from one the signal killed.
    bool killedBySignal = false;
    std::string out, err;
    // Taken before the output files are read, so reading them never counts toward the one-second
    // bound checked in the wait test.
    Clock::time_point at;
};

// A run of the binary that fake programs can signal: it is started through sh,
// which puts its own pid (kept by mivora through exec) in tmp/mivora.pid first.
class SignallableRun {
public:
    // The pid is written to a .new name and then moved into place, so a fake program that cats
    // mivora.pid reads either no file or the whole pid, never a half-written one. "sh" becomes $0,
    // and the binary and its arguments become "$@", which exec runs in sh's own process.
    SignallableRun(const Sandbox& sandbox, const std::vector<std::string>& arguments,
                   const std::string& name = "run")
        : out_(sandbox.tmp() + "/" + name + ".out"), err_(sandbox.tmp() + "/" + name + ".err") {
        // The same path that signalTheRun reads when a fake program fires, so the signal reaches
        // this run and not sh or the fake program.
        const std::string pidFile = sandbox.tmp() + "/mivora.pid";
        std::vector<std::string> argv = {"/bin/sh", "-c",
                                         "echo $$ > '" + pidFile + ".new' && mv '" + pidFile + ".new' '" +
                                             pidFile + "' && exec \"$@\"",
                                         "sh", mivoraBinary()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Standard output and error go to tmp/<name>.out and .err, so two runs alive at once (the
        // blocker and the run under test) need different names or they would write into the same
        // files.
        pid_ = startChild(argv, sandbox.runEnvironment(), sandbox.tmp(), out_, err_);
        // EXPECT rather than ASSERT because a constructor cannot return from the test; on failure
        // pid_ stays at or below zero and the destructor leaves it alone.
        EXPECT_GT(pid_, 0) << "cannot start the run";
    }
    // A run that was never waited on, for example because an ASSERT ended the test early, is
    // killed with SIGKILL and reaped, so no child outlives the test or stays a zombie.
    ~SignallableRun() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would own the same pid, and both copies would kill and reap it; Stage holds its
    // blocker through a shared_ptr for this reason.
    SignallableRun(const SignallableRun&) = delete;
    SignallableRun& operator=(const SignallableRun&) = delete;

    pid_t pid() const { return pid_; }

    // Blocks until the child ends. waitpid is retried when a signal delivered to the test process
    // interrupts it, so the status is read only once the child has really ended.
    Ended wait() {
        Ended ended;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Marks the pid as reaped, so the destructor never kills a pid that the system may already
        // have given to another process.
        waited_ = true;
        ended.at = Clock::now();
        ended.killedBySignal = WIFSIGNALED(status);
        // Worked numbers: a run that exits itself after SIGTERM (15) reports 143, and after SIGINT
        // (2) reports 130; a run killed by the same signal gives the same figure, which is why
        // killedBySignal is checked separately.
        ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Read only after the child has ended, so the files are complete. A file that is missing
        // or unreadable reads as an empty string.
        ended.out = platform::readFile(out_, kTestReadLimit).value_or("");
        ended.err = platform::readFile(err_, kTestReadLimit).value_or("");
        return ended;
    }

private:
    std::string out_, err_;
    pid_t pid_ = -1;
    // Set only by wait(); the destructor uses it to decide whether the child still needs killing.
    bool waited_ = false;
};

// The sh line that sends the signal named in bin/signal.number to the run.
std::string signalTheRun(const Sandbox& sandbox) {
    // Both files are read when the fake program runs, not when its script is written, so useSignal
    // can choose the signal after the scripts exist. The trailing newline lets callers append more
    // script after it.
    return "kill -\"$(cat '" + sandbox.bin() + "/signal.number')\" \"$(cat '" + sandbox.tmp() +
           "/mivora.pid')\"\n";
}

// Applications whose helper leaves the icon it set in <bundle>/applied, so that
// what a bundle shows can be compared with the cache, and a helper.sh that:
// logs each target to tmp/helper.targets; changes the bundle unless
// bin/helper.fails exists (then it fails); signals the run when the target is
// the one in bin/signal.at; and, while bin/helper.block exists, marks
// tmp/helper.blocked and waits for tmp/helper.release before it ends.
struct Machine {
    // prepareIconCommands sets up the fake commands first, and the helper script is then written
    // over the helper. In the script, the target is logged before anything else, so helperTargets
    // also lists calls that block or fail. The signal is sent after the change (or after skipping
    // it), and only then does a failing helper exit 1, so the run sees the failure with the signal
    // already on its way.
    explicit Machine(bool dark = false) {
        prepareIconCommands(sandbox, dark);
        const std::string bin = sandbox.bin(), tmp = sandbox.tmp();
        // The helper's second argument is the bundle and its third the icon path, or --remove to
        // take the icon off; "applied" holds the icon path exactly as it was passed.
        sandbox.writeScript(helperIn(sandbox),
                            "target=\"$2\"; icon=\"$3\"\n"
                            "printf '%s\\n' \"$target\" >> '" +
                                tmp +
                                "/helper.targets'\n"
                                "if [ -e '" +
                                bin +
                                "/helper.block' ]; then\n"
                                "  : > '" +
                                tmp + "/helper.blocked'\n  while [ ! -e '" + tmp +
                                "/helper.release' ]; do sleep 0.01; done\nfi\n"
                                "if [ ! -e '" +
                                bin +
                                "/helper.fails' ]; then\n"
                                "  if [ \"$icon\" = --remove ]; then rm -f \"$target/applied\"\n"
                                "  else printf '%s' \"$icon\" > \"$target/applied\"; fi\n"
                                "fi\n"
                                "if [ -e '" +
                                bin + "/signal.at' ] && [ \"$(cat '" + bin +
                                "/signal.at')\" = \"$target\" ]; then\n  " + signalTheRun(sandbox) +
                                "fi\n"
                                "if [ -e '" +
                                bin + "/helper.fails' ]; then echo 'helper failed' >&2; exit 1; fi\n");
        // Every Machine starts with Notes installed and a light icon at home art/icon.png; the
        // moments add further bundles themselves.
        notes = addApp("Notes");
        icon = writeIcon(sandbox, sandbox.homePath("art/icon.png"));
    }

    // A bundle in /Applications with an icon file of its own, for escape-jail.
    std::string addApp(const std::string& name) const {
        // The bundle's own icon file gets text that differs per bundle. escape-jail makes the
        // helper apply this file, so `shown` then equals its path.
        AppBundle app{.name = name};
        app.extraStrings["CFBundleIconFile"] = "AppIcon";
        std::string path = sandbox.addApp(app);
        sandbox.writeFile(path + "/Contents/Resources/AppIcon.icns", "icns of " + name);
        return path;
    }

    void useSignal(int signal) const {
        // Written as decimal text because signalTheRun passes it straight to `kill -N`.
        sandbox.writeFile(sandbox.bin() + "/signal.number", std::to_string(signal));
    }
    // The helper signals the run once it has worked on `target`.
    void signalAtHelper(const std::string& target) const {
        // Compared as an exact string with the helper's $2, so it must be the path form the binary
        // actually passes; for pinned system applications that is the proxy path, not the system
        // bundle.
        sandbox.writeFile(sandbox.bin() + "/signal.at", target);
    }
    // The helper still logs the target and still sends the signal, but leaves the bundle unchanged
    // and exits 1 with "helper failed" on standard error; the binary reports this as the `failed`
    // line.
    void helperFails() const { sandbox.writeFile(sandbox.bin() + "/helper.fails", ""); }
    // `program` (a path) signals the run, then goes on with `then`.
    void signalFrom(const std::string& program, const std::string& then = "") const {
        sandbox.writeScript(program, signalTheRun(sandbox) + then);
    }

    // What the helper left on a bundle; nothing when it shows its own icon.
    std::optional<std::string> shown(const std::string& bundle) const {
        // Holds the icon path the helper was given; the file is absent after --remove or when the
        // helper failed.
        return sandbox.readFile(bundle + "/applied");
    }
    // The bytes of the image a cache slot of `appPath` names; nothing without one.
    std::optional<std::string> cached(const std::string& appPath, const char* slot = "iconFileName") const {
        // The cache document is keyed by application path, and the slot holds an image file name
        // that cachedImage resolves to a path. Returning the bytes lets callers compare them with
        // the source image. The result is nullopt when there is no cache, no entry for the
        // application, no slot, or no readable image.
        auto cache = iconCacheDocument(sandbox);
        if (!cache || !cache->contains(appPath) || !cache->at(appPath).contains(slot)) return std::nullopt;
        return sandbox.readFile(cachedImage(sandbox, cache->at(appPath).at(slot).get<std::string>()));
    }
    std::vector<std::string> helperTargets() const {
        std::vector<std::string> targets;
        // One line per helper call, in call order; when the log does not exist the list is empty.
        std::istringstream lines(sandbox.readFile(sandbox.tmp() + "/helper.targets").value_or(""));
        for (std::string line; std::getline(lines, line);)
            targets.push_back(line);
        return targets;
    }
    // A run that must succeed, to set the stage.
    void runs(const std::vector<std::string>& arguments) const {
        auto result = sandbox.run(arguments);
        // An ASSERT here returns only from this function, so the test loops check HasFatalFailure
        // after calling prepare.
        ASSERT_EQ(result.status, 0) << result.err;
    }

    Sandbox sandbox;
    // `notes` is the Notes bundle path and `icon` is the path of the light image written by the
    // constructor.
    std::string notes, icon;
};

// The bundle shows `icon` and the cache's light slot holds it, or neither.
void expectLightIconAgrees(const Machine& m, const std::string& bundle, const std::string& cacheKey,
                           const std::string& icon) {
    EXPECT_EQ(m.shown(bundle), icon) << bundle;
    // Compares the bytes of the cached image with those of the source file, so it only suits
    // images the cache stores unchanged. The converted icns case checks only that a cached image
    // exists.
    EXPECT_EQ(m.cached(cacheKey), m.sandbox.readFile(icon)) << cacheKey;
}
void expectUntouched(const Machine& m, const std::string& bundle, const std::string& cacheKey) {
    // Absent `applied` file and absent light slot: the helper never left a change on this bundle
    // and the cache has no light image for it.
    EXPECT_EQ(m.shown(bundle), std::nullopt) << bundle;
    EXPECT_EQ(m.cached(cacheKey), std::nullopt) << cacheKey;
}

struct Moment {
    const char* name;
    bool dark;                                                 // the system's appearance
    // Runs on a fresh Machine. It may call runs(), whose failed ASSERT the loop detects
    // afterwards.
    std::function<std::vector<std::string>(Machine&)> prepare; // the stage; returns the command line
    int signal;
    // Compared with EXPECT_EQ against everything the run wrote to standard error, so any extra
    // line fails the moment. An empty string means the signal came before any change.
    std::string err; // standard error, whole
    // Receives the Machine after the run has ended, so it sees the bundle, the cache, the Dock
    // tiles and the proxy records as the interrupted run left them.
    std::function<void(const Machine&, const Ended&)> check;
};

TEST(InterruptedChanges, EachStepOfEachChangingCommandEndsWithTheStoresAgreeing) {
    // The signal came while the helper ran, but no change stands, so only the helper's failure is
    // reported and no "Interrupted" line appears.
    const std::string failed = "Error: Exit code 1: helper failed\n";
    const std::string notesApplied = "Interrupted: the light icon is on Notes and in its cache.\n";
    // Bundles are added as Alpha, Bravo, Charlie, and the batch moments signal at apps[1], so
    // exactly one item is finished before the interrupted one.
    auto addBatch = [](Machine& m) {
        return std::vector<std::string>{m.addApp("Alpha"), m.addApp("Bravo"), m.addApp("Charlie")};
    };
    const Moment moments[] = {
        {"set-icon: the helper has changed the bundle", false,
         [](Machine& m) {
             m.signalAtHelper(m.notes);
             return std::vector<std::string>{"set-icon", m.notes, m.icon};
         },
         SIGTERM, notesApplied,
         [](const Machine& m, const Ended& e) {
             expectLightIconAgrees(m, m.notes, m.notes, m.icon);
             // The success line is never printed once the signal has arrived; the refresh moment
             // below shows the opposite case, where the line was printed before the signal.
             EXPECT_EQ(e.out, "") << "nothing is reported as done";
             // No killall call is logged, so the refresh step did not run after the interruption.
             EXPECT_TRUE(m.sandbox.loggedCalls("killall.log").empty()) << "no refresh";
         }},
        {"set-icon: Ctrl-C once the helper has changed the bundle", false,
         [](Machine& m) {
             m.signalAtHelper(m.notes);
             // With --json, standard output must also stay empty.
             return std::vector<std::string>{"set-icon", m.notes, m.icon, "--json"};
         },
         SIGINT, notesApplied,
         [](const Machine& m, const Ended& e) {
             expectLightIconAgrees(m, m.notes, m.notes, m.icon);
             EXPECT_EQ(e.out, "");
         }},
        {"set-icon: the helper fails after the signal", false,
         [](Machine& m) {
             m.signalAtHelper(m.notes);
             // Combined with signalAtHelper, the signal reaches the run before the helper reports
             // its failure.
             m.helperFails();
             return std::vector<std::string>{"set-icon", m.notes, m.icon};
         },
         SIGTERM, failed,
         [](const Machine& m, const Ended&) {
             expectUntouched(m, m.notes, m.notes);
             // The cache file was never created, since nothing stands to record.
             EXPECT_FALSE(platform::fileExists(iconCacheFile(m.sandbox)));
         }},
        {"set-icon: while the application is quit, before any change", false,
         [](Machine& m) {
             // The fake osascript answers "true" when asked whether the application is running and
             // sends the signal when asked to quit it. --quit makes the run reach this step before
             // the helper or the cache is touched.
             m.sandbox.writeScript(m.sandbox.bin() + "/osascript",
                                   "case \"$2\" in *' is running') echo true;;\n*' to quit') " +
                                       signalTheRun(m.sandbox) + ";;\nesac\n");
             return std::vector<std::string>{"set-icon", m.notes, m.icon, "--quit"};
         },
         SIGINT, "",
         [](const Machine& m, const Ended&) {
             expectUntouched(m, m.notes, m.notes);
             // The helper was never called, and no cached images exist.
             EXPECT_TRUE(m.helperTargets().empty());
             EXPECT_TRUE(cachedImageNames(m.sandbox).empty());
         }},
        {"set-icon: while sips writes the cached image", false,
         [](Machine& m) {
             // An icns source has to go through sips before it is cached, so the signal arrives
             // while the cached image is being written and after the bundle has changed.
             m.sandbox.writeFile(m.sandbox.homePath("art/icon.icns"), typicalIcns());
             m.signalFrom(m.sandbox.bin() + "/sips", "exec '" + standinsDirectory() + "/sips' \"$@\"\n");
             return std::vector<std::string>{"set-icon", m.notes, m.sandbox.homePath("art/icon.icns")};
         },
         SIGTERM, notesApplied,
         [](const Machine& m, const Ended&) {
             // The bundle shows the icns path. The cache holds a converted image, so its bytes are
             // not compared with the source.
             EXPECT_EQ(m.shown(m.notes), m.sandbox.homePath("art/icon.icns"));
             EXPECT_NE(m.cached(m.notes), std::nullopt) << "the converted image is cached";
         }},
        {"set-icon: a dark icon only cached, while sips writes it", false,
         [](Machine& m) {
             m.sandbox.writeFile(m.sandbox.homePath("art/icon.icns"), typicalIcns());
             m.signalFrom(m.sandbox.bin() + "/sips", "exec '" + standinsDirectory() + "/sips' \"$@\"\n");
             // The system appearance is light here, so a dark icon is stored only in the cache's
             // dark slot and the bundle is left alone.
             return std::vector<std::string>{"set-icon", m.notes, m.sandbox.homePath("art/icon.icns"),
                                             "--appearance", "dark"};
         },
         SIGTERM, "Interrupted: the dark icon for Notes is in its cache.\n",
         [](const Machine& m, const Ended&) {
             EXPECT_EQ(m.shown(m.notes), std::nullopt);
             EXPECT_NE(m.cached(m.notes, "darkIconFileName"), std::nullopt);
         }},
        {"set-icon: during the refresh", false,
         [](Machine& m) {
             // killall runs only during the refresh, after the bundle and the cache are both
             // written.
             m.signalFrom(m.sandbox.rootPath("/usr/bin/killall"));
             return std::vector<std::string>{"set-icon", m.notes, m.icon};
         },
         SIGTERM, notesApplied,
         [](const Machine& m, const Ended& e) {
             expectLightIconAgrees(m, m.notes, m.notes, m.icon);
             // The success line was printed before the refresh began, so it stays on standard
             // output.
             EXPECT_EQ(e.out, "✓ Applied light icon to Notes\n");
         }},
        {"set-icon on a Dock-pinned Apple application: the helper has changed its proxy", false,
         [](Machine& m) {
             // The helper works on the proxy copy under the home Applications folder rather than
             // on the system bundle, which is why the signal target is calculator.proxy.
             auto calculator = addPinnedSystemApp(m.sandbox, "Calculator", "com.apple.calculator");
             m.signalAtHelper(calculator.proxy);
             // --no-refresh leaves the helper as the only source of the signal.
             return std::vector<std::string>{"set-icon", calculator.path, m.icon, "--no-refresh"};
         },
         SIGTERM, "Interrupted: the light icon is on Calculator and in its cache.\n",
         [](const Machine& m, const Ended&) {
             // Both the bundle that shows the icon and the cache key are the proxy path.
             std::string proxy = m.sandbox.homePath("Applications/Mivora System Apps/Calculator.app");
             expectLightIconAgrees(m, proxy, proxy, m.icon);
             // Exactly one proxy record exists, and the Dock tile points into the proxy folder, so
             // all four stores agree.
             EXPECT_EQ(systemProxyRecords(m.sandbox).size(), 1u) << "recorded";
             EXPECT_NE(dockTilesXML(m.sandbox).find("Mivora%20System%20Apps"), std::string::npos)
                 << "the tile leads to the proxy";
         }},
        {"set-icon on a Dock-pinned Apple application: the helper fails after the signal", false,
         [](Machine& m) {
             auto calculator = addPinnedSystemApp(m.sandbox, "Calculator", "com.apple.calculator");
             m.signalAtHelper(calculator.proxy);
             m.helperFails();
             return std::vector<std::string>{"set-icon", calculator.path, m.icon, "--no-refresh"};
         },
         SIGINT, failed,
         [](const Machine& m, const Ended&) {
             // When the helper fails, the proxy setup is undone: no record, the original tile, no
             // proxy folder, and no cache file.
             EXPECT_TRUE(systemProxyRecords(m.sandbox).empty());
             EXPECT_EQ(dockTilesXML(m.sandbox).find("Mivora%20System%20Apps"), std::string::npos)
                 << "the original tile is back";
             EXPECT_FALSE(platform::fileExists(m.sandbox.homePath("Applications/Mivora System Apps")));
             EXPECT_FALSE(platform::fileExists(iconCacheFile(m.sandbox)));
         }},
        {"apply-from-catalog: the helper has changed the bundle", false,
         [](Machine& m) {
             m.signalAtHelper(m.notes);
             // Served by the routes set in the loop: search finds Notes, and the icon file itself
             // is downloaded.
             return std::vector<std::string>{"apply-from-catalog", "Notes", "--no-refresh"};
         },
         SIGTERM, notesApplied,
         [](const Machine& m, const Ended&) {
             EXPECT_NE(m.shown(m.notes), std::nullopt);
             EXPECT_NE(m.cached(m.notes), std::nullopt);
             // Every temporary download under tmp is removed even though the run was interrupted.
             EXPECT_TRUE(namesStartingWith(m.sandbox.tmp(), "mivora-").empty()) << "the download is gone";
         }},
        {"collections apply: the helper has changed the second bundle", false,
         [&](Machine& m) {
             auto apps = addBatch(m);
             std::vector<ManifestEntry> entries;
             for (const char* key : {"alpha", "bravo", "charlie"})
                 entries.push_back({.key = key, .appName = key, .status = "done"});
             writeCollection(m.sandbox, "trio", manifestDocument("trio", "Trio", entries));
             for (const char* key : {"alpha", "bravo", "charlie"})
                 writeIcon(m.sandbox, collectionFolder(m.sandbox, "trio") + "/icons/" + key + ".png");
             m.signalAtHelper(apps[1]);
             return std::vector<std::string>{"collections", "apply", "trio"};
         },
         SIGTERM, "Interrupted: 2 applied, 0 failed, 1 not tried.\n",
         [](const Machine& m, const Ended& e) {
             std::string folder = collectionFolder(m.sandbox, "trio") + "/icons/";
             for (const char* name : {"Alpha", "Bravo"}) {
                 std::string app = m.sandbox.rootPath("/Applications/") + name + ".app";
                 EXPECT_NE(m.shown(app), std::nullopt) << name;
                 EXPECT_NE(m.cached(app), std::nullopt) << name;
             }
             expectUntouched(m, m.sandbox.rootPath("/Applications/Charlie.app"),
                             m.sandbox.rootPath("/Applications/Charlie.app"));
             // The run prints no summary on standard output; the counts appear only in the
             // "Interrupted" line.
             EXPECT_EQ(e.out, "") << "no summary";
             EXPECT_TRUE(m.sandbox.loggedCalls("killall.log").empty()) << "no refresh";
         }},
        {"remove-icon: the helper has taken the icon off", false,
         [](Machine& m) {
             // A first, uninterrupted run sets the icon so that remove-icon has something to
             // remove.
             m.runs({"set-icon", m.notes, m.icon, "--no-refresh"});
             m.signalAtHelper(m.notes);
             return std::vector<std::string>{"remove-icon", m.notes};
         },
         SIGTERM, "Interrupted: the default icon is back on Notes and its cached icons are cleared.\n",
         [](const Machine& m, const Ended&) {
             // The helper's --remove deleted `applied`, and no cached images remain.
             expectUntouched(m, m.notes, m.notes);
             EXPECT_TRUE(cachedImageNames(m.sandbox).empty());
         }},
        {"remove-icon: during the refresh", false,
         [](Machine& m) {
             m.runs({"set-icon", m.notes, m.icon, "--no-refresh"});
             m.signalFrom(m.sandbox.rootPath("/usr/bin/killall"));
             return std::vector<std::string>{"remove-icon", m.notes};
         },
         SIGINT, "Interrupted: the default icon is back on Notes and its cached icons are cleared.\n",
         [](const Machine& m, const Ended& e) {
             expectUntouched(m, m.notes, m.notes);
             // Both lines of the report were printed before the refresh started, so they remain.
             EXPECT_EQ(e.out, "✓ Default icon restored for Notes\n  Cleared Mivora cache\n");
         }},
        {"remove-icon on a Dock-pinned Apple application: during the refresh", false,
         [](Machine& m) {
             auto calculator = addPinnedSystemApp(m.sandbox, "Calculator", "com.apple.calculator");
             m.runs({"set-icon", calculator.path, m.icon, "--no-refresh"});
             m.signalFrom(m.sandbox.rootPath("/usr/bin/killall"));
             return std::vector<std::string>{"remove-icon", calculator.path};
         },
         SIGTERM, "Interrupted: the default icon is back on Calculator and its cached icons are cleared.\n",
         [](const Machine& m, const Ended&) {
             EXPECT_TRUE(systemProxyRecords(m.sandbox).empty());
             EXPECT_EQ(dockTilesXML(m.sandbox).find("Mivora%20System%20Apps"), std::string::npos);
             EXPECT_FALSE(platform::fileExists(m.sandbox.homePath("Applications/Mivora System Apps")));
             // The cache document remains as an empty object rather than being deleted.
             EXPECT_EQ(iconCacheDocument(m.sandbox), core::Json::object());
         }},
        {"remove-dark-icon: the helper has put the light icon back", true,
         [](Machine& m) {
             m.runs({"set-icon", m.notes, m.icon, "--appearance", "light", "--no-refresh"});
             m.runs({"set-icon", m.notes, writeIcon(m.sandbox, m.sandbox.homePath("art/dark.png")),
                     "--appearance", "dark", "--no-refresh"});
             m.signalAtHelper(m.notes);
             return std::vector<std::string>{"remove-dark-icon", m.notes};
         },
         SIGTERM,
         "Interrupted: the light icon is back on Notes and its dark variant is gone from the cache.\n",
         [](const Machine& m, const Ended&) {
             // The helper was given the cached light image, which lightImageOf names.
             EXPECT_EQ(m.shown(m.notes), lightImageOf(m.sandbox, m.notes));
             EXPECT_NE(m.cached(m.notes), std::nullopt);
             EXPECT_EQ(m.cached(m.notes, "darkIconFileName"), std::nullopt);
         }},
        {"restore: the helper has restored the second entry", false,
         [&](Machine& m) {
             auto apps = addBatch(m);
             std::vector<FixtureCacheEntry> entries;
             for (size_t i = 0; i < apps.size(); ++i)
                 entries.push_back(
                     {.appPath = apps[i],
                      .appName = platform::deletingPathExtension(platform::lastPathComponent(apps[i])),
                      .iconFileName = "icon-" + std::to_string(i) + ".png"});
             writeIconCache(m.sandbox, entries);
             writeCachedImages(m.sandbox, entries);
             m.signalAtHelper(apps[1]);
             return std::vector<std::string>{"restore", "-v"};
         },
         SIGTERM, "Interrupted: 2 restored, 0 failed, 0 skipped, 1 not tried.\n",
         [](const Machine& m, const Ended& e) {
             std::string alpha = m.sandbox.rootPath("/Applications/Alpha.app");
             std::string bravo = m.sandbox.rootPath("/Applications/Bravo.app");
             // Charlie never reached the helper; the batch stopped after Bravo, the entry in hand.
             EXPECT_EQ(m.helperTargets(), (std::vector<std::string>{alpha, bravo}));
             EXPECT_EQ(m.shown(bravo), lightImageOf(m.sandbox, bravo));
             EXPECT_EQ(m.shown(m.sandbox.rootPath("/Applications/Charlie.app")), std::nullopt);
             // Only finished, reported entries go to standard output; Bravo appears only in the
             // counts on standard error.
             EXPECT_EQ(e.out, "  ✓ Alpha\n") << "the interrupted entry is reported on standard error";
         }},
        {"escape-jail: the helper has changed the second bundle", false,
         [&](Machine& m) {
             // With no bundle given, escape-jail works through every bundle in /Applications:
             // Notes plus the three added, four in all. The helper log shows Alpha and Bravo
             // first, so after Bravo two remain, matching "2 not tried".
             auto apps = addBatch(m);
             m.signalAtHelper(apps[1]);
             return std::vector<std::string>{"escape-jail"};
         },
         SIGINT, "Interrupted: 2 escaped, 0 skipped, 0 failed, 2 not tried.\n",
         [](const Machine& m, const Ended&) {
             std::string apps = m.sandbox.rootPath("/Applications/");
             EXPECT_EQ(m.helperTargets(), (std::vector<std::string>{apps + "Alpha.app", apps + "Bravo.app"}));
             // escape-jail applies the bundle's own icon file that addApp wrote.
             EXPECT_EQ(m.shown(apps + "Bravo.app"), apps + "Bravo.app/Contents/Resources/AppIcon.icns");
         }},
        {"escape-jail on one bundle: the helper has changed it", false,
         [](Machine& m) {
             m.signalAtHelper(m.notes);
             return std::vector<std::string>{"escape-jail", m.notes};
         },
         SIGTERM, "Interrupted: escaped squircle jail for Notes.\n",
         [](const Machine& m, const Ended& e) {
             // For a single bundle, nothing is printed on standard output after the signal; the
             // "Interrupted" line says what stands.
             EXPECT_EQ(m.shown(m.notes), m.notes + "/Contents/Resources/AppIcon.icns");
             EXPECT_EQ(e.out, "");
         }},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.name);
        // Each moment gets its own sandbox and catalog server, so no state carries over between
        // moments.
        Machine m(moment.dark);
        CatalogServer server;
        useCatalog(m.sandbox, server);
        // Search finds Notes, the icon listing answers 404, and the icon files are served
        // directly; only apply-from-catalog makes use of these routes.
        server.route("POST", "/api/search", ScriptedResponse{200, searchAnswer(server, {{"Notes"}})});
        server.route("GET", "/api/icons", ScriptedResponse{404, R"({"message":"gone"})"});
        serveIconFiles(server, {{"Notes"}});
        std::vector<std::string> arguments = moment.prepare(m);
        // A failed ASSERT in prepare, such as one in runs(), ends the whole test here rather than
        // running against a half-built stage.
        if (::testing::Test::HasFatalFailure()) return;
        // Called after prepare, which is fine because the fake programs read the signal number
        // only when they fire.
        m.useSignal(moment.signal);

        SignallableRun run(m.sandbox, arguments);
        Ended ended = run.wait();
        // The run must catch the signal and exit with 128 + the signal itself rather than be
        // killed by it.
        EXPECT_FALSE(ended.killedBySignal) << "the run ends itself";
        EXPECT_EQ(ended.status, 128 + moment.signal);
        EXPECT_EQ(ended.err, moment.err);
        moment.check(m, ended);
    }
}

// Whether `pid` waits for a lock: a blocked flock shows in /proc/locks with "->".
bool waitsForALock(pid_t pid) {
    // When /proc/locks cannot be read, the text is empty and the answer is false, so the caller's
    // 20-second poll fails with "the run never waited".
    auto text = platform::readFile("/proc/locks", kTestReadLimit).value_or("");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        // A blocked waiter's line carries an extra "->" field, as in "1: -> FLOCK ADVISORY WRITE
        // 4321 ...", which puts the waiting pid at fields[5]. The size check keeps short lines
        // from being indexed.
        if (fields.size() > 5 && fields[1] == "->" && fields[5] == std::to_string(pid)) return true;
    }
    return false;
}

// What a run waits for: a lock held by the test or by another run, or an answer.
struct Stage {
    std::vector<std::string> arguments;
    // Locks held by the test for the whole wait; they are released when the Stage goes out of
    // scope at the end of each iteration.
    std::vector<std::shared_ptr<HeldLock>> locks;
    // Held through shared_ptr because SignallableRun cannot be copied and Stage is filled in
    // through a std::function.
    std::shared_ptr<SignallableRun> blocker; // a set-icon run blocked in its helper
    // Polled with the run's pid until it returns true or 20 seconds pass; the download wait
    // replaces it with a check that ignores the pid.
    std::function<bool(pid_t)> waiting = waitsForALock;
};

struct Wait {
    const char* name;
    // Fills the Stage. A failed ASSERT inside it is detected by the loop through HasFatalFailure.
    std::function<void(Machine&, Stage&)> prepare;
    int signal;
};

TEST(InterruptedChanges, ASignalEndsAWaitWithinASecondWithNothingChanged) {
    // Another run of set-icon holds Notes's turn while its helper is blocked.
    auto blockedSetIcon = [](Machine& m, Stage& stage) {
        m.sandbox.writeFile(m.sandbox.bin() + "/helper.block", "");
        stage.blocker = std::make_shared<SignallableRun>(
            m.sandbox, std::vector<std::string>{"set-icon", m.notes, m.icon, "--no-refresh"}, "blocker");
        const auto limit = Clock::now() + std::chrono::seconds(20);
        while (!platform::fileExists(m.sandbox.tmp() + "/helper.blocked") && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(platform::fileExists(m.sandbox.tmp() + "/helper.blocked"));
        platform::removeItem(m.sandbox.bin() + "/helper.block");
    };
    // A second icon, different from m.icon, so set-icon by the waiting run would be a real change
    // if it ever went ahead.
    auto other = [](const Machine& m) { return writeIcon(m.sandbox, m.sandbox.tmp() + "/other.png"); };
    // Set on the server's thread when a request for an icon file arrives and read by the polling
    // loop, hence atomic.
    std::atomic<bool> asked{false};
    CatalogServer server;
    server.route("POST", "/api/search", ScriptedResponse{200, searchAnswer(server, {{"Notes"}})});
    server.route("GET", "/api/icons", ScriptedResponse{404, R"({"message":"gone"})"});
    // A stalled response never completes, so the run stays in its download until it is signalled.
    auto stalled = [&](const LoggedRequest&) {
        asked = true;
        ScriptedResponse answer;
        answer.behaviour = ScriptedResponse::Behaviour::stall;
        return answer;
    };
    // Routed for both extensions, so the run stalls whichever one it asks for.
    server.route("GET", iconFilePath("Notes", ".icns"), stalled);
    server.route("GET", iconFilePath("Notes", ".png"), stalled);

    const Wait waits[] = {
        {"set-icon for the application's turn",
         [&](Machine& m, Stage& stage) {
             blockedSetIcon(m, stage);
             stage.arguments = {"set-icon", m.notes, other(m)};
         },
         SIGTERM},
        {"remove-icon for the application's turn",
         [&](Machine& m, Stage& stage) {
             blockedSetIcon(m, stage);
             stage.arguments = {"remove-icon", m.notes};
         },
         SIGINT},
        {"remove-dark-icon for the application's turn",
         [&](Machine& m, Stage& stage) {
             blockedSetIcon(m, stage);
             stage.arguments = {"remove-dark-icon", m.notes};
         },
         SIGTERM},
        {"escape-jail for the application's turn",
         [&](Machine& m, Stage& stage) {
             blockedSetIcon(m, stage);
             stage.arguments = {"escape-jail", m.notes};
         },
         SIGTERM},
        {"restore for the application's turn",
         [&](Machine& m, Stage& stage) {
             // The cache must hold an entry for Notes so that restore has a bundle whose turn it
             // must wait for.
             FixtureCacheEntry entry{.appPath = m.notes, .appName = "Notes", .iconFileName = "n.png"};
             writeIconCache(m.sandbox, {entry});
             writeCachedImages(m.sandbox, {entry});
             blockedSetIcon(m, stage);
             stage.arguments = {"restore"};
         },
         SIGINT},
        {"set-icon for the icon cache",
         [&](Machine& m, Stage& stage) {
             // Holds the lock on the folder where the icon cache lives, so set-icon waits for the
             // cache.
             stage.locks.push_back(std::make_shared<HeldLock>(
                 m.sandbox.homePath("Library/Application Support/com.quartelmisko.Mivora")));
             stage.arguments = {"set-icon", m.notes, m.icon};
         },
         SIGTERM},
        {"set-icon on a Dock-pinned Apple application for the preferences",
         [&](Machine& m, Stage& stage) {
             auto calculator = addPinnedSystemApp(m.sandbox, "Calculator", "com.apple.calculator");
             // Holding the preferences folder makes the proxy step wait before it changes the Dock
             // tiles.
             stage.locks.push_back(std::make_shared<HeldLock>(m.sandbox.homePath("Library/Preferences")));
             stage.arguments = {"set-icon", calculator.path, m.icon};
         },
         SIGINT},
        {"collections mark for its collection",
         [&](Machine& m, Stage& stage) {
             writeCollection(m.sandbox, "trio",
                             manifestDocument("trio", "Trio", {{.key = "notes", .appName = "Notes"}}));
             // Holding the collection folder's lock makes mark wait before it writes the manifest.
             stage.locks.push_back(std::make_shared<HeldLock>(collectionFolder(m.sandbox, "trio")));
             stage.arguments = {"collections", "mark", "trio", "notes", "--status", "skipped"};
         },
         SIGTERM},
        {"apply-from-catalog for the icon's download",
         [&](Machine& m, Stage& stage) {
             // The server is shared by all waits, but each Machine is new, so the catalog is
             // pointed at the server here and `asked` is reset.
             useCatalog(m.sandbox, server);
             asked = false;
             // Captures `asked` by reference, so it reads the value the server thread sets.
             stage.waiting = [&](pid_t) { return asked.load(); };
             stage.arguments = {"apply-from-catalog", "Notes"};
         },
         SIGTERM},
    };
    for (const auto& wait : waits) {
        SCOPED_TRACE(wait.name);
        Machine m;
        Stage stage;
        wait.prepare(m, stage);
        if (::testing::Test::HasFatalFailure()) return;
        // Snapshots of the helper log, the cache and the Dock tiles, compared after the run to
        // show that the wait changed nothing.
        const auto helperBefore = m.helperTargets();
        const auto cacheBefore = m.sandbox.readFile(iconCacheFile(m.sandbox));
        const bool dock = platform::fileExists(dockPreferencesPath(m.sandbox));
        // An empty string stands for the tiles when there is no Dock preferences file; they are
        // compared only when `dock` is true.
        const auto tilesBefore = dock ? dockTilesXML(m.sandbox) : "";

        SignallableRun run(m.sandbox, stage.arguments);
        const auto limit = Clock::now() + std::chrono::seconds(20);
        // Polls every 2 milliseconds until the run is seen waiting, so the signal lands during the
        // wait and not before it.
        while (!stage.waiting(run.pid()) && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(stage.waiting(run.pid())) << "the run never waited";
        // Taken just before kill, so the elapsed time measured against ended.at covers only the
        // signal's delivery and the run's exit.
        const auto signalled = Clock::now();
        ::kill(run.pid(), wait.signal);
        Ended ended = run.wait();
        EXPECT_LT(ended.at - signalled, std::chrono::seconds(1));
        EXPECT_EQ(ended.status, 128 + wait.signal);
        // A run that was waiting has changed nothing, so it reports nothing on either stream.
        EXPECT_EQ(ended.err, "");
        EXPECT_EQ(ended.out, "");
        EXPECT_EQ(m.helperTargets(), helperBefore) << "no helper ran";
        EXPECT_EQ(m.sandbox.readFile(iconCacheFile(m.sandbox)), cacheBefore);
        EXPECT_TRUE(namesStartingWith(m.sandbox.tmp(), "mivora-").empty()) << "no download is left";
        // Dock checks apply only to stages that have a Dock preferences file, that is, the
        // pinned-application wait.
        if (dock) {
            EXPECT_EQ(dockTilesXML(m.sandbox), tilesBefore);
            EXPECT_TRUE(systemProxyRecords(m.sandbox).empty());
        }

        // The run that held the turn goes on and finishes its own change.
        if (stage.blocker) {
            // Releasing the blocked helper lets the first run finish. Exit 0 with the light icon
            // on Notes and in the cache shows the interrupted waiter did not disturb the run that
            // held the turn.
            m.sandbox.writeFile(m.sandbox.tmp() + "/helper.release", "");
            Ended blocker = stage.blocker->wait();
            EXPECT_EQ(blocker.status, 0) << blocker.err;
            expectLightIconAgrees(m, m.notes, m.notes, m.icon);
        }
    }
}

} // namespace
} // namespace mivora::testing
