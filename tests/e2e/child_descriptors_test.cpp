// What the programs the tool starts get of its open files: after catalog
// requests, the helper, the detached lsregister and killall see their standard
// input, output and error and nothing else, but for the helper the
// application's turn; and the tool's own connections are closed on exec.
#include "support/catalog_fixture.h"
#include "support/dock_fixture.h"
#include "support/icon_commands_fixture.h"
#include "support/icons_driver.h"
#include "support/keep_alive_server.h"
#include "support/sandbox.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

namespace mivora::testing {
namespace {

// The shell lines that write what a program has open, as "ls -l /proc/self/fd"
// shows it, to <tmp>/<name>.fds.
std::string listingDescriptors(const Sandbox& sandbox, const std::string& name) {
    const std::string out = sandbox.tmp() + "/" + name + ".fds";
    return "ls -l /proc/self/fd > '" + out + ".part'; mv '" + out + ".part' '" + out + "'\n";
}

// The descriptors in such a listing with what they lead to, without the one ls read the listing through.
std::map<int, std::string> listedDescriptors(const Sandbox& sandbox, const std::string& name) {
    std::map<int, std::string> descriptors;
    std::string text = sandbox.readFile(sandbox.tmp() + "/" + name + ".fds").value_or("");
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        size_t blank = line.rfind(' ', arrow - 1);
        std::string target = line.substr(arrow + 4);
        if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;
        descriptors[std::atoi(line.substr(blank + 1, arrow - blank - 1).c_str())] = target;
    }
    return descriptors;
}

TEST(ChildDescriptors, AfterCatalogRequestsOnlyTheStandardStreamsAndTheHelpersTurn) {
    // A server that keeps its connections open, as the catalog service does.
    KeepAliveServer server;
    Sandbox sandbox;
    sandbox.environment["MIVORA_API_BASE_URL"] = server.url("/api");
    prepareIconCommands(sandbox, true);
    PinnedSystemApp maps = addPinnedSystemApp(sandbox, "Maps", "com.apple.Maps");
    const std::vector<CatalogHit> hits = {{"Maps", 10}};
    server.route("POST", "/api/search", KeptAnswer{ScriptedResponse{200, searchAnswer(server.url(), hits)}});
    server.route("GET", "/api/icons", KeptAnswer{ScriptedResponse{404, R"({"message":"gone"})"}});
    server.route("GET", iconFilePath("Maps", ".icns"),
                 KeptAnswer{ScriptedResponse{200, catalogICNSBytes(), "application/octet-stream"}});

    // The helper also writes the flags of every connection the run holds meanwhile.
    const std::string connections = sandbox.tmp() + "/mivora.connections";
    sandbox.writeScript(
        helperIn(sandbox),
        listingDescriptors(sandbox, "helper") +
            "p=$PPID\n"
            "while [ \"$p\" -gt 1 ] && [ \"$(cat /proc/$p/comm)\" != mivora ]; do\n"
            "  p=$(sed -n 's/^PPid:[[:space:]]*//p' /proc/$p/status)\n"
            "done\n"
            "tcp=\" $(awk 'NR > 1 { print $10 }' /proc/$p/net/tcp /proc/$p/net/tcp6 | tr '\\n' ' ') \"\n"
            "{ ls -l /proc/$p/fd; echo \"$tcp\"; } > '" +
            sandbox.tmp() +
            "/mivora.fds'\n"
            "for f in /proc/$p/fd/*; do\n"
            "  link=$(readlink \"$f\"); inode=$(printf '%s' \"$link\" | tr -dc 0-9)\n"
            "  case \"$link\" in socket:*) case \"$tcp\" in *\" $inode \"*)\n"
            "    sed -n 's/^flags:[[:space:]]*//p' /proc/$p/fdinfo/${f##*/} >> '" +
            connections + "';;\n  esac;; esac\ndone\n");
    sandbox.writeScript(sandbox.rootPath("/System/Library/Frameworks/CoreServices.framework/Frameworks/"
                                         "LaunchServices.framework/Support/lsregister"),
                        listingDescriptors(sandbox, "lsregister"));
    sandbox.writeScript(sandbox.rootPath("/usr/bin/killall"), listingDescriptors(sandbox, "killall"));

    auto result = sandbox.run({"apply-from-catalog", maps.path});
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(result.out.starts_with("✓ Applied dark icon to Maps\n")) << result.out;
    ASSERT_FALSE(server.requests().empty());

    // lsregister is not waited for.
    ASSERT_TRUE(waitForFile(sandbox.tmp() + "/lsregister.fds", 20));
    for (const char* program : {"helper", "lsregister", "killall"}) {
        auto descriptors = listedDescriptors(sandbox, program);
        std::vector<int> numbers;
        for (const auto& [fd, target] : descriptors)
            numbers.push_back(fd);
        std::vector<int> expected = {0, 1, 2};
        if (std::string(program) == "helper") expected.push_back(3);
        EXPECT_EQ(numbers, expected) << program << ":\n"
                                     << *sandbox.readFile(sandbox.tmp() + "/" + program + ".fds");
        if (std::string(program) == "helper" && descriptors.contains(3)) {
            // The application's turn, and nothing else.
            EXPECT_TRUE(descriptors[3].starts_with(
                sandbox.homePath("Library/Application Support/com.quartelmisko.Mivora/locks/")))
                << descriptors[3];
        }
    }

    // The run's connection to the catalog is still open while its helper runs,
    // and closed on exec (flags are octal).
    std::string flags = sandbox.readFile(connections).value_or("");
    ASSERT_FALSE(flags.empty()) << "no connection seen:\n"
                                << *sandbox.readFile(sandbox.tmp() + "/mivora.fds");
    for (size_t start = 0, end; (end = flags.find('\n', start)) != std::string::npos; start = end + 1) {
        long value = std::strtol(flags.substr(start, end - start).c_str(), nullptr, 8);
        EXPECT_NE(value & 02000000, 0) << flags.substr(start, end - start);
    }
}

} // namespace
} // namespace mivora::testing
