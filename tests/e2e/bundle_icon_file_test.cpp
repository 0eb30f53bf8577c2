// One rule for a bundle's icon file, the same for extract-icon, escape-jail and
// collections add: the file is used when where it resolves to lies inside the
// bundle's resolved folder. A link within the bundle is fine; a link out, a
// Contents that is a link out, or a fallback .icns that is a link out is "not found".
#include "core/json_tree.h"
#include "platform/filesystem.h"
#include "support/collection_fixture.h"
#include "support/icon_fixtures.h"
#include "support/sandbox.h"

#include <functional>
#include <gtest/gtest.h>

namespace mivora::testing {
namespace {

using Calls = std::vector<std::vector<std::string>>;

// What a case builds: the bundle path passed to each command, and the expected outcome.
struct Built {
    std::string bundle;
    std::string used; // the icon file the rule lets through (its resolved path), or ""
};

// One bundle layout, with what escape-jail should do with it.
struct Case {
    std::string name;
    std::function<Built(const Sandbox&, const std::string& outside)> build;
    std::string namedIcon; // CFBundleIconFile as escape-jail names it
    bool escapeJailUsesIt; // escape-jail takes the named file only, never a fallback
};

// Adds an app whose Info.plist sets CFBundleIconFile to iconFile; the optional folder is handed to
// addApp unchanged.
std::string bundleNaming(const Sandbox& sandbox, const std::string& name, const std::string& iconFile,
                         const std::string& folder = "") {
    return sandbox.addApp({.name = name, .folder = folder, .extraStrings = {{"CFBundleIconFile", iconFile}}});
}

// Five layouts; escapeJailUsesIt is true only for the first.
std::vector<Case> cases() {
    return {
        {"a link to another icon of the bundle",
         [](const Sandbox& s, const std::string&) {
             std::string bundle = bundleNaming(s, "Inside", "AppIcon");
             s.writeFile(bundle + "/Contents/Resources/Other.icns", typicalIcns());
             // The relative target resolves beside the link, to Other.icns in the same Resources
             // folder.
             platform::createSymbolicLink(bundle + "/Contents/Resources/AppIcon.icns", "Other.icns");
             // The expected path is the link's resolved target, not the link itself.
             return Built{bundle, bundle + "/Contents/Resources/Other.icns"};
         },
         "AppIcon.icns", true},
        {"a link to a file outside the bundle",
         [](const Sandbox& s, const std::string& outside) {
             std::string bundle = bundleNaming(s, "LinkOut", "AppIcon");
             // Points at the file SetUp wrote outside the sandbox's apps, whose content is a valid
             // icns.
             platform::createSymbolicLink(bundle + "/Contents/Resources/AppIcon.icns", outside);
             return Built{bundle, ""};
         },
         "AppIcon.icns", false},
        {"Contents a link to a folder outside the bundle",
         [](const Sandbox& s, const std::string&) {
             // The real bundle, icon included, is built under elsewhere.
             std::string elsewhere = bundleNaming(s, "ContentsOut", "AppIcon", s.dir() + "/elsewhere");
             s.writeFile(elsewhere + "/Contents/Resources/AppIcon.icns", typicalIcns());
             std::string bundle = s.rootPath("/Applications/ContentsOut.app");
             platform::createDirectories(bundle);
             // The bundle at /Applications holds only a Contents link, so every file under it
             // resolves outside the bundle's own resolved folder.
             platform::createSymbolicLink(bundle + "/Contents", elsewhere + "/Contents");
             return Built{bundle, ""};
         },
         "AppIcon.icns", false},
        {"the fallback .icns a link outside the bundle",
         [](const Sandbox& s, const std::string& outside) {
             // No Missing.icns exists, so commands that fall back look at other .icns files; the
             // only one here links out.
             std::string bundle = bundleNaming(s, "FallbackOut", "Missing");
             platform::createSymbolicLink(bundle + "/Contents/Resources/A.icns", outside);
             return Built{bundle, ""};
         },
         "Missing.icns", false},
        {"the fallback passes over a link out to the bundle's own file",
         [](const Sandbox& s, const std::string& outside) {
             std::string bundle = bundleNaming(s, "FallbackNext", "Missing");
             platform::createSymbolicLink(bundle + "/Contents/Resources/A.icns", outside);
             s.writeFile(bundle + "/Contents/Resources/B.icns", typicalIcns());
             // B is expected, so the rejected link out is passed over rather than ending the
             // search.
             return Built{bundle, bundle + "/Contents/Resources/B.icns"};
         },
         "Missing.icns", false},
    };
}

// Every test shares one sandbox per fixture, with the recording iconutil and the outside file
// already in place.
class BundleIconFile : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.installFakeSudo();
        sandbox.installHelperFiles();
        // Calls to iconutil are recorded in iconutil.log, which the checks read.
        installRecordingStandin(sandbox, "iconutil");
        // The outside file is a valid icns, so a rejection comes from where it lies, not from its
        // content.
        sandbox.writeFile(outside, typicalIcns());
    }

    // Runs `check` for every case, each in a bundle of its own, with fresh logs.
    void forEachCase(const std::function<void(const Case&, const Built&)>& check) {
        // cases() builds each layout under a different app name, so all of them fit in the one
        // sandbox.
        for (const auto& c : cases()) {
            SCOPED_TRACE(c.name);
            Built built = c.build(sandbox, outside);
            // Logs from the previous case are removed so each check sees only its own calls; they
            // may not exist yet, hence the quiet removal.
            platform::removeItemQuietly(sandbox.tmp() + "/iconutil.log");
            platform::removeItemQuietly(sandbox.tmp() + "/helper.log");
            check(c, built);
        }
    }

    // Declared before outside: members are initialised in declaration order, so outside's
    // initialiser can call sandbox.dir().
    Sandbox sandbox;
    std::string outside = sandbox.dir() + "/outside/secret.icns"; // someone else's file
};

TEST_F(BundleIconFile, ExtractIconUsesOnlyAFileOfTheBundle) {
    forEachCase([&](const Case&, const Built& built) {
        const auto& [bundle, used] = built;
        auto result = sandbox.run({"extract-icon", bundle, "--out", sandbox.homePath("out.png"), "--json"});
        auto iconutil = sandbox.loggedCalls("iconutil.log");
        if (used.empty()) {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "Error: No .icns file found in app bundle\n");
            EXPECT_TRUE(iconutil.empty());
        } else {
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(core::Json::parse(result.out)["sourceIcns"], used);
            ASSERT_EQ(iconutil.size(), 1u);
            // The third recorded argument is the icns handed to iconutil; the size ASSERT above
            // guarantees the entry exists.
            EXPECT_EQ(iconutil[0].at(2), used);
        }
    });
}

TEST_F(BundleIconFile, EscapeJailHandsTheHelperOnlyAFileOfTheBundle) {
    forEachCase([&](const Case& c, const Built& built) {
        const auto& [bundle, used] = built;
        auto result = sandbox.run({"escape-jail", bundle});
        // escape-jail never falls back, so only the first case reaches the helper.
        if (c.escapeJailUsesIt) {
            ASSERT_EQ(result.status, 0) << result.err;
            // The helper receives the installed fileicon path, the bundle and the resolved icon.
            EXPECT_EQ(sandbox.loggedCalls("helper.log"),
                      (Calls{{sandbox.rootPath("/usr/local/lib/mivora/fileicon"), bundle, used}}));
        } else {
            EXPECT_EQ(result.status, 1);
            // The error names the path built from the named icon, not wherever that path resolves.
            EXPECT_EQ(result.err,
                      "Error: Icon file not found: " + bundle + "/Contents/Resources/" + c.namedIcon + "\n");
            EXPECT_TRUE(sandbox.loggedCalls("helper.log").empty());
        }
    });
}

TEST_F(BundleIconFile, CollectionsAddTakesItsReferenceOnlyFromAFileOfTheBundle) {
    // One collection, created once; every case's bundle is added to it.
    ASSERT_EQ(sandbox.run({"collections", "create", "naruto"}).status, 0);
    std::string art = sandbox.homePath("art.png");
    sandbox.writeFile(art, pngBytes(squareOnWhite(256)));
    forEachCase([&](const Case&, const Built& built) {
        const auto& [bundle, used] = built;
        auto result = sandbox.run({"collections", "add", "naruto", bundle, art});
        // add succeeds in every case; only whether a reference icon is read differs.
        ASSERT_EQ(result.status, 0) << result.err;
        auto iconutil = sandbox.loggedCalls("iconutil.log");
        if (used.empty()) {
            EXPECT_TRUE(iconutil.empty()) << "no reference read";
        } else {
            ASSERT_EQ(iconutil.size(), 1u);
            EXPECT_EQ(iconutil[0].at(2), used);
        }
    });
}

} // namespace
} // namespace mivora::testing
