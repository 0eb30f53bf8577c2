// The frame against a small command tree of its own: parsing, help layout,
// usage errors and the mapping of thrown errors to output and exit status.
#include "cli/frame.h"
#include "cli/help_formatter.h"
#include "core/errors.h"
#include "core/json_tree.h"
#include "core/output.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace mivora::cli {
namespace {

// A value type the frame has no built-in reading for, so options of this type are parsed through
// the ArgumentValue specialization below.
enum class Shade { light, dark };

} // namespace
} // namespace mivora::cli

// Teaches the frame to read, print and list Shade values; the tests expect "(values: light, dark)"
// in help and "one of 'light' or 'dark'" in the invalid-value error, the same words in the same
// order as allValues gives.
template <> struct mivora::core::ArgumentValue<mivora::cli::Shade> {
    static std::optional<mivora::cli::Shade> parse(const std::string& text) {
        // Matching is exact and case-sensitive: "Dark" falls through to the nullopt below and
        // becomes the usage error "The value 'Dark' is invalid for '--appearance <appearance>'".
        if (text == "light") return mivora::cli::Shade::light;
        if (text == "dark") return mivora::cli::Shade::dark;
        return std::nullopt;
    }
    static std::string describe(mivora::cli::Shade shade) {
        // Any value other than dark prints as "light", which is right only while the enum has
        // these two values.
        return shade == mivora::cli::Shade::dark ? "dark" : "light";
    }
    static std::vector<std::string> allValues() { return {"light", "dark"}; }
};

namespace mivora::cli {
namespace {

// What the last run command saw.
struct Seen {
    std::string app;
    std::optional<std::string> icon;
    double wait = 0;
    int size = 0;
    bool json = false;
    bool verbose = false;
    std::optional<Shade> shade;
    // Which command ran; it stays empty after run() clears the record when parsing stopped at help
    // or at a usage error, and several tests check exactly that.
    std::string ran;
    std::optional<std::string> label;
};
// Shared by every command and test: run() clears it before each call, a command's run() fills it,
// and the test reads it afterwards, so no test may rely on what an earlier call left here.
Seen seen;

// Covers each kind of declaration: a required and an optional positional, options with and without
// defaults or short names, an enumerated option and two flags; the order of the declare calls is
// the order the usage line and the OPTIONS list show.
class PickCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override {
        return {
            .commandName = "pick", .abstract = "Pick an app", .discussion = "Examples:\n  tool pick Notes"};
    }
    void declare(core::Arguments& a) override {
        a.positional("app-path", app, "App name, .app path, or folder path");
        a.positional("icon", icon, "Icon");
        // Its description already states the default, and the help screen shows it once, whereas
        // the --size line gains "(default: 1024)" without its description saying so.
        a.option("wait", wait, "Seconds to wait after quit (default: 2)", {.hasDefault = true});
        a.option("size", size, "Output size", {.shortName = 's', .hasDefault = true});
        a.option("appearance", shade, "Appearance slot");
        a.option("label", label, "Label", {.shortName = 'l'});
        a.flag("verbose", verbose, "Show detailed output", {.shortName = 'v'});
        a.flag("json", json, "Output JSON for agents");
    }
    std::unique_ptr<core::Reply> run() override {
        // Aggregate initialisation follows Seen's field order (app, icon, wait, size, json,
        // verbose, shade, ran, label), not this class's, so adding or reordering a Seen field
        // shifts these values into the wrong places.
        seen = {app, icon, wait, size, json, verbose, shade, "pick", label};
        // The command's only output, so a test can tell a run that reached the command ("picked
        // Notes\n" on stdout) from one that stopped while parsing (empty stdout).
        core::printLine("picked " + app);
        return nullptr;
    }
    std::string app;
    std::optional<std::string> icon;
    double wait = 2.0;
    int size = 1024;
    bool verbose = false;
    std::optional<Shade> shade;
    std::optional<std::string> label;
};

// Each value of --how leaves run() by a different route, so one command covers every kind of error
// the frame maps to output and status; the default "shell" makes a bare "tool fail" the shell
// failure.
class FailCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override {
        return {.commandName = "fail", .abstract = "Fail"};
    }
    void declare(core::Arguments& a) override { a.option("how", how, "How to fail", {.hasDefault = true}); }
    std::unique_ptr<core::Reply> run() override {
        // Expected as status 1 with only "Error: Exit code 2: boom" on stderr and no usage text.
        if (how == "shell") throw core::CLIError::shellFailed("Exit code 2: boom");
        // The one thrown error treated as a usage problem: status 64, followed by the usage line
        // and the "See ... --help" hint.
        if (how == "validation") throw core::ValidationError("Target must be an .app bundle: /x");
        // Returned rather than thrown: the expected result is its text on stdout, nothing on
        // stderr and status 1.
        if (how == "exit") return std::make_unique<core::Refusal>("File already exists: /x\n");
        // A library's failed precondition, as a fault of ours would raise it.
        if (how == "at") (void)std::map<std::string, int>{}.at("gone");
        // Reading the number 1 as a string throws the JSON library's type error.
        if (how == "json") (void)core::Json::parse("1").get<std::string>();
        // value() on an empty optional throws std::bad_optional_access, and the stoi below throws
        // std::invalid_argument on "x".
        if (how == "optional") (void)std::optional<int>{}.value();
        if (how == "number") (void)std::stoi("x");
        // Unlike the library errors above, this message is meant for the user and is expected to
        // reach stderr unchanged.
        if (how == "runtime") throw std::runtime_error("Cannot read /x: No such file or directory");
        return nullptr;
    }
    std::string how = "shell";
};

class ListCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override {
        return {.commandName = "list", .abstract = "List things"};
    }
    void declare(core::Arguments& a) override { a.flag("json", json, "Output JSON for agents"); }
    std::unique_ptr<core::Reply> run() override {
        // Designated initialisers leave every other Seen field at its default, so a test sees only
        // whether --json arrived and which command ran.
        seen = {.json = json, .ran = "group list"};
        return nullptr;
    }
};

class ShowCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override {
        return {.commandName = "show", .abstract = "Show one"};
    }
    void declare(core::Arguments& a) override { a.positional("slug", slug, "Slug"); }
    std::unique_ptr<core::Reply> run() override {
        // The slug is stored in app, the same field PickCommand uses, so tests read it from
        // seen.app.
        seen = {.app = slug, .ran = "group show"};
        return nullptr;
    }
    std::string slug;
};

// Declares nothing and does not run itself; defaultSubcommand 0 indexes the subcommands list, so
// ListCommand runs when no subcommand name follows "group".
class GroupCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override {
        return {.commandName = "group",
                .abstract = "A group",
                .subcommands = {core::makeCommand<ListCommand>, core::makeCommand<ShowCommand>},
                .defaultSubcommand = 0};
    }
};

// Only the root carries a version, so "--version" works at the top and is a usage error under
// "pick".
class RootCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override {
        return {.commandName = "tool",
                .abstract = "A tool",
                .version = "9.9.9",
                .subcommands = {core::makeCommand<PickCommand>, core::makeCommand<FailCommand>,
                                core::makeCommand<GroupCommand>}};
    }
};

struct Run {
    int status;
    std::string out, err;
};

// Captures both streams around a whole command-line run and returns them with the exit status;
// capture has to start before runCommandLine and be collected after it, or the output would not be
// caught.
Run run(const std::vector<std::string>& arguments) {
    // Clears the shared record so that seen.ran is empty unless this very run reached a command.
    seen = {};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = runCommandLine(core::makeCommand<RootCommand>, arguments);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {status, out, err};
}

TEST(Frame, ParsesPositionalsOptionsAndFlagsInAnyOrder) {
    // Options come before and between positionals, with a short flag and the "=" form mixed in;
    // positionals still fill in declared order, "Notes" to app-path and "icon.png" to icon.
    auto r = run({"pick", "--wait", "0.5", "Notes", "-v", "--size=256", "--appearance", "dark", "icon.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "picked Notes\n");
    EXPECT_EQ(seen.app, "Notes");
    EXPECT_EQ(seen.icon, "icon.png");
    EXPECT_DOUBLE_EQ(seen.wait, 0.5);
    EXPECT_EQ(seen.size, 256);
    EXPECT_TRUE(seen.verbose);
    EXPECT_EQ(seen.shade, Shade::dark);
}

TEST(Frame, DefaultsApplyWhenOptionsAreAbsent) {
    // With no options given, the values are PickCommand's own initialisers (2.0 and 1024), and the
    // optional positional and the option stay empty.
    auto r = run({"pick", "Notes"});
    ASSERT_EQ(r.status, 0);
    EXPECT_DOUBLE_EQ(seen.wait, 2.0);
    EXPECT_EQ(seen.size, 1024);
    EXPECT_FALSE(seen.icon);
    EXPECT_FALSE(seen.shade);
}

struct UsageCase {
    std::vector<std::string> arguments;
    std::string message;
    std::string usage;
    std::string see;
};

// Every usage error has one shape: "Error: " and the message, the command's usage, then the help
// hint naming that command's path, with status 64 and nothing on stdout.
TEST(Frame, UsageErrorsNameTheProblemAndExit64) {
    // A usage line too long for one line goes on under the first argument, seven spaces in, the
    // width of "Usage: ".
    const std::string pickUsage =
        "Usage: tool pick <app-path> [<icon>] [--wait <wait>] [--size <size>]\n"
        "       [--appearance <appearance>] [--label <label>] [--verbose] [--json]\n";
    const UsageCase cases[] = {
        {{"pick"}, "Missing expected argument '<app-path>'", pickUsage, "tool pick"},
        {{"pick", "a", "b", "c"}, "Unexpected argument 'c'", pickUsage, "tool pick"},
        {{"pick", "a", "--foo"}, "Unknown option '--foo'", pickUsage, "tool pick"},
        {{"pick", "a", "--wait"}, "Missing value for '--wait <wait>'", pickUsage, "tool pick"},
        {{"pick", "a", "--size", "big"},
         "The value 'big' is invalid for '--size <size>'",
         pickUsage,
         "tool pick"},
        {{"pick", "a", "--appearance", "Dark"},
         "The value 'Dark' is invalid for '--appearance <appearance>'. Please provide one of 'light' or "
         "'dark'.",
         pickUsage,
         "tool pick"},
        {{"nothing"}, "Unexpected argument 'nothing'", "Usage: tool <subcommand>\n", "tool"},
        // A sibling's name inside a command is an argument, never a second subcommand.
        {{"fail", "pick"}, "Unexpected argument 'pick'", "Usage: tool fail [--how <how>]\n", "tool fail"},
        {{"group", "show"},
         "Missing expected argument '<slug>'",
         "Usage: tool group show <slug>\n",
         "tool group show"},
    };
    // For the case {"fail", "pick"} this expects "Error: Unexpected argument 'pick'", fail's own
    // usage and the hint "See 'tool fail --help'".
    for (const auto& c : cases) {
        auto r = run(c.arguments);
        EXPECT_EQ(r.status, 64) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: " + c.message + "\n" + c.usage + "  See '" + c.see +
                             " --help' for more information.\n");
    }
}

TEST(Frame, DoubleDashEndsTheOptions) {
    // Operands that begin with "-" (a file named "-rf.app") are reachable after "--".
    auto r = run({"pick", "--json", "--", "-rf.app", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(seen.app, "-rf.app");
    EXPECT_EQ(seen.icon, "--verbose");
    EXPECT_TRUE(seen.json);
    EXPECT_FALSE(seen.verbose);

    // Help words after "--" are values too, so this run reaches the command instead of printing
    // help.
    auto help = run({"pick", "--", "-h", "-vh"});
    ASSERT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(seen.app, "-h");
    EXPECT_EQ(seen.icon, "-vh");

    // "--" does not lift the positional count: a third operand is still unexpected.
    auto extra = run({"pick", "--", "a", "b", "c"});
    EXPECT_EQ(extra.status, 64);
    EXPECT_EQ(extra.err.substr(0, extra.err.find('\n')), "Error: Unexpected argument 'c'");
}

// A value comes after "=", glued to a short name ("-lx"), or as the next word; for "-vl x", v is a
// flag and l, last in the cluster, takes "x".
TEST(Frame, EveryOptionTakesItsValueByOneRule) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> label;
        int size = 1024;
        double wait = 2.0;
        bool verbose = false;
    } cases[] = {
        {{"pick", "a", "--label", "x"}, "x"},
        {{"pick", "a", "-l", "x"}, "x"},
        {{"pick", "a", "-lx"}, "x"},
        {{"pick", "a", "-l=x"}, "x"},
        {{"pick", "a", "-vl", "x"}, "x", 1024, 2.0, true},
        // Given with "=", the value is taken as it stands: empty, or looking like an option.
        {{"pick", "a", "--label="}, ""},
        {{"pick", "a", "-l="}, ""},
        {{"pick", "a", "--label=--json"}, "--json"},
        {{"pick", "a", "--label=--"}, "--"},
        {{"pick", "a", "--label=-h"}, "-h"},
        // "-" alone is a value (standard input, by custom).
        {{"pick", "a", "--label", "-"}, "-"},
        // Where a number is expected, a negative number is a value.
        {{"pick", "a", "--size", "-3"}, std::nullopt, -3},
        {{"pick", "a", "-s", "-3"}, std::nullopt, -3},
        {{"pick", "a", "--wait", "-0.5"}, std::nullopt, 1024, -0.5},
        {{"pick", "a", "--wait", "-.5"}, std::nullopt, 1024, -0.5},
    };
    // Each case names only what it changes and the rest stay at PickCommand's defaults; json must
    // stay false since no case sets it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        auto r = run(c.arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(seen.label, c.label);
        EXPECT_EQ(seen.size, c.size);
        EXPECT_DOUBLE_EQ(seen.wait, c.wait);
        EXPECT_EQ(seen.verbose, c.verbose);
        EXPECT_FALSE(seen.json);
    }
}

// A next word that looks like an option is not taken as a value, so these runs stop with a missing
// value rather than swallowing a flag.
TEST(Frame, AnOptionFollowedByAnOptionHasNoValue) {
    // The usage and hint that end every error here, all of them about pick.
    const std::string pickEnd = "Usage: tool pick <app-path> [<icon>] [--wait <wait>] [--size <size>]\n"
                                "       [--appearance <appearance>] [--label <label>] [--verbose] [--json]\n"
                                "  See 'tool pick --help' for more information.\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"pick", "a", "--label", "--json"}, "Missing value for '--label <label>'"},
        {{"pick", "a", "--label", "-v"}, "Missing value for '--label <label>'"},
        {{"pick", "a", "--label", "--", "x"}, "Missing value for '--label <label>'"},
        {{"pick", "a", "--label"}, "Missing value for '--label <label>'"},
        {{"pick", "a", "-l", "--json"}, "Missing value for '--label <label>'"},
        {{"pick", "a", "-vl"}, "Missing value for '--label <label>'"},
        // A negative number is an option where no number is expected, and "-x" where one is.
        {{"pick", "a", "--label", "-5"}, "Missing value for '--label <label>'"},
        {{"pick", "a", "--size", "-x"}, "Missing value for '--size <size>'"},
        {{"pick", "a", "--appearance", "--json"}, "Missing value for '--appearance <appearance>'"},
        {{"pick", "a", "--wait", "--json"}, "Missing value for '--wait <wait>'"},
        // The first problem in word order speaks.
        {{"pick", "a", "--label", "--json=1"}, "Missing value for '--label <label>'"},
        {{"pick", "a", "--json=1", "--label"},
         "The option '--json' does not take any value, but '1' was specified."},
        // A number that is no number is the value's own error.
        {{"pick", "a", "--size", "-3x"}, "The value '-3x' is invalid for '--size <size>'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        auto r = run(c.arguments);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: " + c.message + "\n" + pickEnd);
        // Parsing fails before any command runs, so the shared record stays as run() cleared it.
        EXPECT_EQ(seen.ran, "");
    }
}

// A help flag anywhere, even beside an unknown option or a surplus argument, inside a short-flag
// cluster or in place of a missing value, prints the help screen with status 0 and runs nothing.
TEST(Frame, HelpFlagAnywhereWinsOverUsageErrors) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"pick", "--help"},
             {"pick", "--foo", "-h"},
             {"help", "pick"},
             {"pick", "a", "b", "c", "--help"},
             // Among short flags run together, and where an option's value is missing.
             {"pick", "-vh"},
             {"pick", "-hv"},
             {"pick", "a", "--label", "-h"},
             {"pick", "a", "--size", "--help"}}) {
        auto r = run(arguments);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // rfind from position 0 can only match at the start, so this checks that the output begins
        // with pick's overview, discussion and usage.
        EXPECT_EQ(r.out.rfind("OVERVIEW: Pick an app\n\nExamples:\n  tool pick Notes\n\nUSAGE: tool pick", 0),
                  0u)
            << r.out;
        EXPECT_EQ(seen.ran, "");
    }
}

TEST(Frame, HelpScreenLayout) {
    auto r = run({"help", "pick"});
    // Names are padded so descriptions start at column 26; "  --appearance <appearance>" takes 27
    // columns, so its description moves to the next line, indented 26 spaces; the frame adds -h,
    // --help last.
    EXPECT_EQ(r.out, "OVERVIEW: Pick an app\n"
                     "\n"
                     "Examples:\n"
                     "  tool pick Notes\n"
                     "\n"
                     "USAGE: tool pick <app-path> [<icon>] [--wait <wait>] [--size <size>]\n"
                     "       [--appearance <appearance>] [--label <label>] [--verbose] [--json]\n"
                     "\n"
                     "ARGUMENTS:\n"
                     "  <app-path>              App name, .app path, or folder path\n"
                     "  <icon>                  Icon\n"
                     "\n"
                     "OPTIONS:\n"
                     "  --wait <wait>           Seconds to wait after quit (default: 2)\n"
                     "  -s, --size <size>       Output size (default: 1024)\n"
                     "  --appearance <appearance>\n"
                     "                          Appearance slot (values: light, dark)\n"
                     "  -l, --label <label>     Label\n"
                     "  -v, --verbose           Show detailed output\n"
                     "  --json                  Output JSON for agents\n"
                     "  -h, --help              Show help information.\n");
}

// wrapText may fill the whole width only on a line that ends the text or ends at a line break;
// each continuation line starts with indent spaces.
TEST(Frame, WrappingLeavesTheLastColumnFreeWhereTextGoesOn) {
    struct Case {
        std::string text;
        int width;
        int indent;
        std::string wrapped;
    } cases[] = {
        // "aaaa bbbb" fills 9 columns: with more after it, "bbbb" goes down.
        {"aaaa bbbb cc", 9, 0, "aaaa\nbbbb cc"},
        {"aaaa bbb cc", 9, 0, "aaaa bbb\ncc"},
        // The last line may fill the width, at the text's end and at a line break.
        {"aaaa bbbb", 9, 0, "aaaa bbbb"},
        {"aaaa bbbb\ncc", 9, 0, "aaaa bbbb\ncc"},
        {"aaaa bbbb c", 9, 2, "aaaa\n  bbbb c"},
        {"aaaa b cccc dd", 9, 2, "aaaa b\n  cccc dd"},
        // Columns are characters.
        {"ééé — ddd e", 9, 0, "ééé —\nddd e"},
        // A word wider than the line stands alone.
        {"a bbbbbbbbbbbb c", 9, 0, "a\nbbbbbbbbbbbb\nc"},
        // A line's own leading blanks stay.
        {"  aa bbb c", 9, 4, "  aa bbb\n    c"},
    };
    // Tracing "aaaa b cccc dd" at width 9 and indent 2: "aaaa b cccc" would need 11 columns, so
    // the break comes after "b", and "  cccc dd" fills exactly 9 as the last line.
    for (const auto& c : cases)
        EXPECT_EQ(wrapText(c.text, c.width, c.indent), c.wrapped) << c.text;
}

TEST(Frame, RootAloneShowsHelpWithSubcommandsInOrder) {
    // With no arguments the root prints its own help with status 0, listing subcommands in the
    // order of its configuration's list.
    auto r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "OVERVIEW: A tool\n"
                     "\n"
                     "USAGE: tool <subcommand>\n"
                     "\n"
                     "OPTIONS:\n"
                     "  --version               Show the version.\n"
                     "  -h, --help              Show help information.\n"
                     "\n"
                     "SUBCOMMANDS:\n"
                     "  pick                    Pick an app\n"
                     "  fail                    Fail\n"
                     "  group                   A group\n"
                     "\n"
                     "  See 'tool help <subcommand>' for detailed help.\n");
    EXPECT_EQ(run({"--version"}).out, "9.9.9\n");
    EXPECT_EQ(run({"pick", "--version"}).status, 64);
}

TEST(Frame, GroupRunsItsDefaultSubcommandUnlessOnlyHelpIsAsked) {
    // Options with no subcommand name go to the default subcommand, here --json to ListCommand.
    auto r = run({"group", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(seen.ran, "group list");
    EXPECT_TRUE(seen.json);

    r = run({"group"});
    EXPECT_EQ(seen.ran, "group list");

    // After "show" the word "list" is show's slug, not a second subcommand.
    r = run({"group", "show", "list"});
    EXPECT_EQ(seen.ran, "group show");
    EXPECT_EQ(seen.app, "list");

    r = run({"group", "--help"});
    EXPECT_EQ(seen.ran, "");
    // The group's help marks its default subcommand and points to a help path that includes the
    // group's name.
    EXPECT_NE(
        r.out.find(
            "SUBCOMMANDS:\n  list (default)          List things\n  show                    Show one\n\n"
            "  See 'tool help group <subcommand>' for detailed help.\n"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(run({"help", "group", "show"}).out.rfind("OVERVIEW: Show one", 0), 0u);
}

TEST(Frame, ThrownErrorsMapToOutputAndStatus) {
    // With the default --how of "shell": status 1, the message on stderr and no usage text.
    auto r = run({"fail"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Exit code 2: boom\n");

    r = run({"fail", "--how", "validation"});
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "Error: Target must be an .app bundle: /x\nUsage: tool fail [--how <how>]\n"
                     "  See 'tool fail --help' for more information.\n");

    r = run({"fail", "--how", "exit"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "File already exists: /x\n");
    EXPECT_EQ(r.err, "");

    // No library's own text ("map::at", "[json.exception...]") reaches the user;
    // an error whose message is for the user keeps it.
    for (const char* how : {"at", "json", "optional", "number"}) {
        // std::out_of_range, the JSON type error, std::bad_optional_access and
        // std::invalid_argument all end in the same generic message and status 1.
        r = run({"fail", "--how", how});
        EXPECT_EQ(r.status, 1) << how;
        EXPECT_EQ(r.err, "Error: Internal error: the command stopped before it finished.\n") << how;
    }
    r = run({"fail", "--how", "runtime"});
    EXPECT_EQ(r.status, 1);
    // A plain runtime_error keeps its own message, still with status 1.
    EXPECT_EQ(r.err, "Error: Cannot read /x: No such file or directory\n");
}

} // namespace
} // namespace mivora::cli
