// The containment rule for names and paths read back from stored data, on a
// small tree of real folders and links.
#include "core/containment.h"
#include "platform/filesystem.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

namespace mivora::core {
namespace {

// A single component must be non-empty, must not be "." or "..", and must hold no '/' and no zero
// byte. It must also be valid UTF-8. Names that merely start with dots, like "..png" and "...",
// pass.
TEST(Containment, SinglePathComponents) {
    struct Case {
        std::string name;
        bool single;
    } cases[] = {
        {"A1B2.png", true},
        {"..png", true},
        {"...", true},
        {"café @dark.png", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/", false},
        {std::string("a\0b", 3), false},
        {std::string("\0", 1), false},
        {std::string("..\0", 3), false},
        {"\xC3\x28", false}, // not UTF-8
        {"\xFF.png", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSinglePathComponent(c.name), c.single) << ::testing::PrintToString(c.name);
}

TEST(Containment, PathsMustStayStrictlyInsideTheirRootThroughLinksToo) {
    // The tree is a root holding an inner folder and a file, plus a folder and a file outside it.
    // Links point out of the root, to inside it, and to the outside file. Two more links alias the
    // root and the sandbox itself.
    testing::Sandbox sandbox;
    const std::string root = sandbox.dir() + "/root";
    const std::string outside = sandbox.dir() + "/outside";
    platform::createDirectories(root + "/inner");
    platform::createDirectories(outside);
    sandbox.writeFile(root + "/file.png", "x");
    sandbox.writeFile(outside + "/secret", "x");
    platform::createSymbolicLink(root + "/to-outside", outside);
    platform::createSymbolicLink(root + "/to-inner", root + "/inner");
    platform::createSymbolicLink(root + "/file-link", outside + "/secret");
    platform::createSymbolicLink(sandbox.dir() + "/linked-root", root);
    platform::createSymbolicLink(sandbox.dir() + "/linked-parent", sandbox.dir());

    // An accepted path comes back normalised, with "//", "./" and ".." collapsed. The root itself,
    // the root with a slash, and anything normalising to it are refused. So is a path that passes
    // through a link leading out, even to a name not yet there, and so is a path naming a link.
    // Relative and empty paths are refused too.
    struct Case {
        std::string path;
        std::string root;
        std::optional<std::string> result;
    } cases[] = {
        {root + "/file.png", root, root + "/file.png"},
        {root + "/not-yet/there.png", root, root + "/not-yet/there.png"},
        {root + "//inner/./x/../y", root, root + "/inner/y"},
        {root + "/to-inner/y", root, root + "/to-inner/y"}, // a link that stays inside
        // The same folder spelled another way is not inside: paths are compared as written first.
        {sandbox.dir() + "/linked-parent/root/file.png", root, std::nullopt},
        {root + "/file.png", sandbox.dir() + "/linked-parent/root", std::nullopt},
        {root, root, std::nullopt},
        {root + "/", root, std::nullopt},
        {root + "/inner/..", root, std::nullopt},
        {root + "/../outside/secret", root, std::nullopt},
        {root + "/to-outside/secret", root, std::nullopt},
        {root + "/to-outside/new/file", root, std::nullopt},
        {root + "/file-link", root, std::nullopt},
        {root + "/to-inner", root, std::nullopt}, // names a link
        {sandbox.dir() + "/linked-root/file.png", sandbox.dir() + "/linked-root", std::nullopt},
        {root + std::string("/\0/..", 5), root, std::nullopt},
        {"relative/file.png", root, std::nullopt},
        {"", root, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(containedPath(c.path, c.root), c.result)
            << ::testing::PrintToString(c.path) << " in " << c.root;

    // A child name goes through the same rule, so a name that is a link, "..", or a zero byte
    // gives nullopt.
    EXPECT_EQ(containedChild(root, "file.png"), root + "/file.png");
    EXPECT_EQ(containedChild(root, "to-outside"), std::nullopt);
    EXPECT_EQ(containedChild(root, ".."), std::nullopt);
    EXPECT_EQ(containedChild(root, std::string("\0", 1)), std::nullopt);

    // The folder checked once for many names gives what the rule gives name by name.
    platform::createSymbolicLink(root + "/dangling", root + "/nothing-here");
    // Folders spelled in several ways are included: with a slash, with "." and "..", through
    // links, not yet existing, relative and empty.
    const std::vector<std::string> roots = {root,
                                            root + "/",
                                            sandbox.dir() + "//root/./inner/..",
                                            sandbox.dir() + "/linked-parent/root",
                                            sandbox.dir() + "/linked-root",
                                            root + "/inner",
                                            root + "/to-inner",
                                            root + "/not-yet",
                                            "relative/root",
                                            ""};
    const std::vector<std::string> names = {
        "file.png", "missing.png", "inner", "to-outside", "to-inner", "file-link", "dangling",
        "..",       ".",           "",      "a/b",        "...",      "\xFF.png",  std::string("a\0", 2)};
    // A ContainedChildren built once per folder must give, name by name, exactly what
    // containedChild gives, refusals included.
    for (const auto& folder : roots) {
        const ContainedChildren children(folder);
        for (const auto& name : names)
            EXPECT_EQ(children.child(name), containedChild(folder, name))
                << ::testing::PrintToString(name) << " in " << folder;
    }
}

// The check is purely on the text, component by component. "/a/b/" is the folder itself, not
// inside it. "/a/bc" fails at the component boundary. ".." climbing out is refused, and so is a
// zero byte.
TEST(Containment, LexicalInsideness) {
    EXPECT_TRUE(isLexicallyInside("/a/b/c", "/a/b"));
    EXPECT_TRUE(isLexicallyInside("/a/b/c/", "/a/b/"));
    EXPECT_FALSE(isLexicallyInside("/a/b/", "/a/b"));
    EXPECT_FALSE(isLexicallyInside("/a/bc", "/a/b"));
    EXPECT_FALSE(isLexicallyInside("/a/b/../../c", "/a/b"));
    EXPECT_FALSE(isLexicallyInside(std::string("/a/b/\0", 6), "/a/b"));
}

} // namespace
} // namespace mivora::core
