/*
 * Builds a throw-away tree of root, home, tmp and bin folders, writes files, scripts, plists and
 * application bundles into it, and runs the tool or any program with an environment pointing at
 * that tree. runEnvironment merges fixed variables, the test's `environment` map and inherited
 * sanitizer options, and run, runProgram, runAfter and runTraced all pass through it into
 * runChild. The fake sudo and helper scripts log each argument on a line and close each call with
 * "--" under tmp, and loggedCalls splits those logs back into calls. The tree is removed on
 * destruction unless MIVORA_KEEP_SANDBOX is set.
 */
#include "support/sandbox.h"

#include "platform/filesystem.h"
#include "platform/sanitizers.h"

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

namespace mivora::testing {

namespace fs = platform;

std::string mivoraBinary() {
    // Another build of the tool, for recording the bytes it writes (store_bytes_test).
    if (const char* other = std::getenv("MIVORA_BINARY_UNDER_TEST"); other && *other) return other;
    return MIVORA_BINARY;
}
std::string standinsDirectory() {
    return MIVORA_STANDINS_DIR;
}

Sandbox::Sandbox() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the trailing XXXXXX with a
    // unique name.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mivora-sandbox-XXXXXX";
    // mkdtemp writes the name into its argument, so it needs a writable, NUL-terminated copy of
    // the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Links are resolved so every path derived below is canonical; the result is dereferenced on
    // the assumption that the folder just made resolves.
    dir_ = *fs::resolveSymbolicLinks(name.data());
    root_ = dir_ + "/root";
    home_ = dir_ + "/home";
    tmp_ = dir_ + "/tmp";
    bin_ = dir_ + "/bin";
    // Under root only Applications is made up front; writeFile creates any other system folder
    // when a file is written there.
    for (const auto& folder : {root_ + "/Applications", home_, tmp_, bin_})
        fs::createDirectories(folder);
}

Sandbox::~Sandbox() {
    // Any value of the variable, even an empty one, keeps the tree for inspection.
    if (std::getenv("MIVORA_KEEP_SANDBOX") == nullptr) fs::removeItemQuietly(dir_);
}

void Sandbox::writeFile(const std::string& path, const std::string& bytes) const {
    fs::createDirectories(fs::parentPath(path));
    fs::writeFileAtomically(path, bytes);
}

void Sandbox::writeScript(const std::string& path, const std::string& body) const {
    // rfind with position 0 is a prefix test: a body that starts with its own "#!" line is kept
    // unchanged.
    std::string text = body.rfind("#!", 0) == 0 ? body : "#!/bin/sh\n" + body;
    writeFile(path, text);
    ::chmod(path.c_str(), 0755);
}

void Sandbox::writePlist(const std::string& path, const platform::Plist& plist, bool binary) const {
    writeFile(path, binary ? plist.toBinary() : plist.toXML());
}

std::optional<std::string> Sandbox::readFile(const std::string& path) const {
    return fs::readFile(path, kTestReadLimit);
}

std::string Sandbox::addApp(const AppBundle& app) const {
    std::string folder = app.folder.empty() ? root_ + "/Applications" : app.folder;
    std::string path = folder + "/" + app.name + ".app";
    fs::createDirectories(path + "/Contents/MacOS");
    fs::createDirectories(path + "/Contents/Resources");
    // With writeInfoPlist false the bundle has no Info.plist at all, which lets tests read a
    // bundle without one.
    if (app.writeInfoPlist) {
        auto info = platform::Plist::dictionary();
        if (app.bundleId) info.set("CFBundleIdentifier", platform::Plist::string(*app.bundleId));
        if (app.executable) info.set("CFBundleExecutable", platform::Plist::string(*app.executable));
        for (const auto& [key, value] : app.extraStrings)
            info.set(key, platform::Plist::string(value));
        writePlist(path + "/Contents/Info.plist", info, app.binaryPlist);
    }
    // Without an executable name no file is written to Contents/MacOS, even though the folder
    // exists.
    if (app.executable) {
        std::string exe = path + "/Contents/MacOS/" + *app.executable;
        writeFile(exe, app.executableBytes);
        ::chmod(exe.c_str(), 0755);
    }
    return path;
}

void Sandbox::installFakeSudo() const {
    // Each call is logged before the refusal check, so refused calls still appear in sudo.log.
    // Only exactly "-n -l" (two arguments) reads the rules file. Otherwise one leading -n is
    // dropped and the rest runs as the current user, so "sudo -n cp a b" runs "cp a b".
    writeScript(bin_ + "/sudo",
                "log=\"" + tmp_ +
                    "/sudo.log\"\n"
                    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                    "printf '%s\\n' -- >> \"$log\"\n"
                    "if [ -e \"" +
                    bin_ +
                    "/sudo.refuse\" ]; then echo 'sudo: a password is required' >&2; exit 1; fi\n"
                    "if [ \"$1 $2 $#\" = '-n -l 2' ]; then\n"
                    "  [ -e \"" +
                    bin_ + "/sudo.rules\" ] && exec cat \"" + bin_ +
                    "/sudo.rules\"\n"
                    "  echo 'sudo: a password is required' >&2; exit 1\n"
                    "fi\n"
                    "if [ \"$1\" = -n ]; then shift; fi\n"
                    "exec \"$@\"\n");
}

void Sandbox::installHelperFiles(bool helper, bool fileicon) const {
    std::string folder = root_ + "/usr/local/lib/mivora";
    if (helper) {
        // helper.status is read on each call, so a test can change the exit status between runs;
        // any non-zero status also prints a message to stderr.
        writeScript(folder + "/helper.sh", "log=\"" + tmp_ +
                                               "/helper.log\"\n"
                                               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                                               "printf '%s\\n' -- >> \"$log\"\n"
                                               "status=0\n"
                                               "[ -e \"" +
                                               bin_ + "/helper.status\" ] && status=$(cat \"" + bin_ +
                                               "/helper.status\")\n"
                                               "[ \"$status\" = 0 ] || echo \"helper failed\" >&2\n"
                                               "exit \"$status\"\n");
    }
    // The fileicon fake always succeeds and logs nothing.
    if (fileicon) writeScript(folder + "/fileicon", "exit 0\n");
}

std::vector<std::vector<std::string>> Sandbox::loggedCalls(const std::string& logName) const {
    std::vector<std::vector<std::string>> calls;
    auto text = fs::readFile(tmp_ + "/" + logName, kTestReadLimit);
    // A missing log means no calls, not an error.
    if (!text) return calls;
    std::vector<std::string> current;
    size_t start = 0;
    // For "a\nb\n--\nc\n--\n" this yields {{"a","b"},{"c"}}; lines after the last "--" belong to
    // no finished call and are dropped.
    while (start < text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(start, end - start);
        if (line == "--") {
            calls.push_back(current);
            current.clear();
        } else {
            current.push_back(line);
        }
        // Stepping past the newline ends the loop at a trailing newline without an empty last
        // line.
        start = end + 1;
    }
    return calls;
}

std::vector<std::string> Sandbox::runEnvironment() const {
    // A map keeps one value per name and gives the result in sorted order.
    std::map<std::string, std::string> variables = {
        {"HOME", home_},
        {"TMPDIR", tmp_},
        {"MIVORA_SYSTEM_ROOT", root_},
        {"PATH", bin_ + ":/usr/local/bin:/usr/bin:/bin"},
        {"LANG", "en_US.UTF-8"},
    };
    // The test's own variables replace these defaults, PATH and HOME included.
    for (const auto& [key, value] : environment)
        variables[key] = value;
    // How a sanitizer build checks and reports (scripts/sanitize.sh) reaches every
    // process of a run; a test's own options for a run come after, and win.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* inherited = std::getenv(name);
        if (inherited == nullptr || *inherited == '\0') continue;
        auto own = environment.find(name);
        // With "halt_on_error=1" inherited and a test's "detect_leaks=0", the value is
        // "halt_on_error=1:detect_leaks=0". With nothing inherited, the test's value from the loop
        // above stays as it was.
        variables[name] = own == environment.end() ? inherited : std::string(inherited) + ":" + own->second;
    }
    // A library preloaded into a run comes before AddressSanitizer's runtime where
    // that is a shared library (gcc's); the tests' shims are built to allow it.
    if (platform::kAddressSanitizer && environment.contains("LD_PRELOAD")) {
        // operator[] creates an empty entry when no ASAN_OPTIONS was set, hence the test for
        // emptiness before adding a separator.
        std::string& options = variables["ASAN_OPTIONS"];
        options += options.empty() ? "verify_asan_link_order=0" : ":verify_asan_link_order=0";
    }
    std::vector<std::string> result;
    for (const auto& [key, value] : variables)
        result.push_back(key + "=" + value);
    return result;
}

RunResult Sandbox::runProgram(const std::vector<std::string>& argv, const std::string& workingDirectory,
                              double timeoutSeconds) const {
    return runChild(argv, runEnvironment(), workingDirectory.empty() ? dir_ : workingDirectory,
                    timeoutSeconds);
}

RunResult Sandbox::runTraced(const std::string& log, const std::vector<std::string>& options,
                             const std::vector<std::string>& argv) const {
    std::vector<std::string> traced = {"/usr/bin/strace", "-f", "-o", log};
    traced.insert(traced.end(), options.begin(), options.end());
    traced.insert(traced.end(), argv.begin(), argv.end());
    auto env = runEnvironment();
    bool set = false;
    for (auto& item : env) {
        // runEnvironment yields one item per name, so at most one item matches and gets the option
        // appended.
        if (item.rfind("ASAN_OPTIONS=", 0) == 0) {
            item += ":detect_leaks=0";
            set = true;
        }
    }
    if (!set) env.push_back("ASAN_OPTIONS=detect_leaks=0");
    // Traced runs always start in the sandbox's folder and get 60 seconds.
    return runChild(traced, env, dir_, 60);
}

RunResult Sandbox::run(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                       double timeoutSeconds) const {
    std::vector<std::string> argv = {mivoraBinary()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, workingDirectory, timeoutSeconds);
}

RunResult runAfter(const Sandbox& sandbox, const std::string& setup,
                   const std::vector<std::string>& arguments) {
    // In `sh -c`, "$0" is the binary and "$@" the arguments; exec replaces the shell, so the
    // setup's umask or limits apply to the tool and the result is the tool's own. A failing setup
    // skips the tool through && and ends with the setup's status.
    std::vector<std::string> argv = {"/bin/sh", "-c", setup + " && exec \"$0\" \"$@\"", mivoraBinary()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return sandbox.runProgram(argv, sandbox.tmp());
}

bool isTemporaryFileOf(const std::string& path, const std::string& destination) {
    std::string prefix =
        platform::parentPath(destination) + "/." + platform::lastPathComponent(destination) + ".";
    // The suffix must be exactly six characters, the size of mkstemp-style names: for "/a/b.json"
    // the prefix is "/a/.b.json.", which "/a/.b.json.Ab12Cd" matches.
    return path.size() == prefix.size() + 6 && path.rfind(prefix, 0) == 0;
}

} // namespace mivora::testing
