// The frame as the real binary shows it: help, version, usage errors, statuses.
#include "core/text.h"
#include "support/help_screens.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <sstream>

namespace mivora::testing {
namespace {

TEST(Frame, VersionPrintsAndExitsZero) {
    Sandbox sandbox;
    auto result = sandbox.run({"--version"});
    EXPECT_EQ(result.status, 0);
    // The version line must match exactly, with nothing on standard error.
    EXPECT_EQ(result.out, "2.3.0\n");
    EXPECT_EQ(result.err, "");
}

// A reply that cannot be written (a full disk) ends the run with an error, from
// every path that prints: the bare version, help, a command's text and its JSON.
TEST(Frame, OutputThatCannotBeWrittenIsAFailure) {
    // Each run prints through a different path: the bare version, root help, a completion script,
    // JSON and a command's text.
    Sandbox sandbox;
    const std::vector<std::vector<std::string>> runs = {
        {"--version"}, {"--help"}, {"completions", "zsh"}, {"apps", "--json"}, {"list"}};
    for (const auto& words : runs) {
        // The shell passes the binary as $0 and the words as $1 onwards, so none of them needs
        // quoting inside the command string; for {"apps", "--json"} the command is exec "$0" "$1"
        // "$2".
        std::string command = "exec \"$0\"";
        for (size_t i = 0; i < words.size(); ++i)
            command += " \"$" + std::to_string(i + 1) + "\"";
        // Every write to /dev/full fails with "no space left on device", which acts as the full
        // disk.
        std::vector<std::string> argv = {"/bin/sh", "-c", command + " >/dev/full", mivoraBinary()};
        argv.insert(argv.end(), words.begin(), words.end());
        auto full = sandbox.runProgram(argv);
        EXPECT_EQ(full.status, 1) << words[0];
        EXPECT_EQ(full.err, "Error: Could not write the whole output to standard output\n") << words[0];

        // argv[2] is the script given to sh -c, so sending the same run to /dev/null, where writes
        // succeed, shows that only the failing write makes it status 1.
        argv[2] = command + " >/dev/null";
        auto written = sandbox.runProgram(argv);
        EXPECT_EQ(written.status, 0) << words[0] << ": " << written.err;
        EXPECT_EQ(written.err, "") << words[0];
    }
}

TEST(Frame, NoArgumentsPrintsRootHelp) {
    Sandbox sandbox;
    auto result = sandbox.run({});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // rfind at position 0 checks that the help begins with this exact header, options and the
    // SUBCOMMANDS heading.
    EXPECT_EQ(result.out.rfind("OVERVIEW: Command-line interface for Mivora — manage macOS app icons\n\n"
                               "USAGE: mivora <subcommand>\n\nOPTIONS:\n"
                               "  --version               Show the version.\n"
                               "  -h, --help              Show help information.\n\nSUBCOMMANDS:\n",
                               0),
              0u)
        << result.out;
    EXPECT_NE(result.out.find("\n  See 'mivora help <subcommand>' for detailed help.\n"), std::string::npos);
    // A bare run, --help and the help subcommand must all print the same root help.
    EXPECT_EQ(sandbox.run({"--help"}).out, result.out);
    EXPECT_EQ(sandbox.run({"help"}).out, result.out);
}

TEST(Frame, HelpListsSubcommandsInRootOrder) {
    // The fixed order of the root; commands not built yet are simply absent.
    const std::vector<std::string> order = {"status",
                                            "list",
                                            "apps",
                                            "extract-icon",
                                            "quit-app",
                                            "search-icons",
                                            "apply-from-catalog",
                                            "collections",
                                            "set-icon",
                                            "remove-icon",
                                            "remove-dark-icon",
                                            "restore",
                                            "import",
                                            "export",
                                            "validate",
                                            "escape-jail",
                                            "refresh-dock",
                                            "completions"};
    Sandbox sandbox;
    std::string help = sandbox.run({}).out;
    // Searching only from SUBCOMMANDS onward keeps names in the overview or options from matching.
    auto section = help.substr(help.find("SUBCOMMANDS:\n"));
    size_t last = 0;
    std::string previous;
    for (const auto& name : order) {
        // The two-space indent and the trailing space match only an entry's own line, so a name
        // found inside another entry or a description does not count.
        auto at = section.find("\n  " + name + " ");
        // Names that are absent are skipped, so only the order of the names present is checked.
        if (at == std::string::npos) continue;
        // Each present name must start after the previous one found, which checks the whole
        // sequence pairwise.
        EXPECT_GT(at, last) << name << " listed before " << previous;
        last = at;
        previous = name;
    }
    EXPECT_NE(section.find("\n  completions             Generate shell completion scripts\n"),
              std::string::npos);
}

TEST(Frame, UnknownSubcommandIsAUsageError) {
    Sandbox sandbox;
    auto result = sandbox.run({"frobnicate"});
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: Unexpected argument 'frobnicate'\nUsage: mivora <subcommand>\n"
                          "  See 'mivora --help' for more information.\n");
}

// Once the words name a command, the words after it are that command's alone:
// one that names another command (a sibling, a group's subcommand, the root's) is
// an unexpected argument of the chosen one, and nothing else is parsed.
TEST(Frame, WordsNamingOtherCommandsAreTheChosenCommandsUnexpectedArguments) {
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    // Each case picks a command first, so the next word that names another command (a root
    // command, a sibling or a subcommand) is rejected with that chosen command's own usage.
    const std::vector<Case> cases = {
        {{"extract-icon", "Notion", "list", "--out", "x.png"},
         "Error: Unexpected argument 'list'\n"
         "Usage: mivora extract-icon <app> --out <out> [--size <size>] [--json]\n"
         "  See 'mivora extract-icon --help' for more information.\n"},
        {{"collections", "apply", "slug", "show"},
         "Error: Unexpected argument 'show'\n"
         "Usage: mivora collections apply <slug> [--dock] [--dry-run] [--limit <limit>]\n"
         "       [--appearance <appearance>] [--quit] [--no-refresh] [--json]\n"
         "  See 'mivora collections apply --help' for more information.\n"},
        {{"collections", "frobnicate"},
         "Error: Unexpected argument 'frobnicate'\nUsage: mivora collections list [--json]\n"
         "  See 'mivora collections list --help' for more information.\n"},
        {{"apps", "status", "extract-icon"},
         "Error: Unexpected argument 'extract-icon'\nUsage: mivora apps [<query>] [--dock] [--json]\n"
         "  See 'mivora apps --help' for more information.\n"},
        {{"completions", "zsh", "bash"},
         "Error: Unexpected argument 'bash'\nUsage: mivora completions <shell-name>\n"
         "  See 'mivora completions --help' for more information.\n"},
        {{"status", "--json", "collections", "apply"},
         "Error: Unexpected argument 'collections'\nUsage: mivora status [--verbose] [--json]\n"
         "  See 'mivora status --help' for more information.\n"},
    };
    Sandbox sandbox;
    for (const auto& c : cases) {
        // Joining the arguments into one line labels a failing case by the command line it ran.
        SCOPED_TRACE(core::joinStrings(c.arguments, " "));
        auto result = sandbox.run(c.arguments);
        EXPECT_EQ(result.status, 64);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(Frame, HelpSubcommandAndFlagShowCommandHelp) {
    Sandbox sandbox;
    auto byFlag = sandbox.run({"completions", "--help"});
    auto bySubcommand = sandbox.run({"help", "completions"});
    EXPECT_EQ(byFlag.status, 0);
    EXPECT_EQ(bySubcommand.status, 0);
    // Help for a command must be the same whether asked for with --help or through help.
    EXPECT_EQ(byFlag.out, bySubcommand.out);
    EXPECT_EQ(byFlag.out.rfind(
                  "OVERVIEW: Generate shell completion scripts\n\nInstall completions for your shell:\n", 0),
              0u);
    EXPECT_NE(byFlag.out.find("USAGE: mivora completions <shell-name>\n\nARGUMENTS:\n"
                              "  <shell-name>            Shell type: zsh, bash, or fish\n"),
              std::string::npos);
}

TEST(Frame, HelpAndCompletionsShowTheCommandTextsWhole) {
    struct Case {
        std::vector<std::string> arguments;
        std::string text;
    };
    // Each text is checked whole inside the output, including where a help line breaks onto its
    // next line.
    const std::vector<Case> cases = {
        {{"--help"}, "\n  import                  Import a Mivora configuration\n"},
        {{"set-icon", "--help"},
         "\n  <icon-path>             Path or URL of the icon image (PNG, ICNS, JPEG, or a\n"
         "                          catalog.mivora.example link)\n"},
        {{"completions", "zsh"}, "'import:Import a Mivora configuration'"},
        {{"completions", "fish"}, "-a 'import' -d 'Import a Mivora configuration'"},
    };
    Sandbox sandbox;
    for (const auto& c : cases) {
        auto result = sandbox.run(c.arguments);
        EXPECT_EQ(result.status, 0) << c.arguments[0] << result.err;
        EXPECT_NE(result.out.find(c.text), std::string::npos) << c.arguments[0] << "\n" << result.out;
    }
}

// Characters, not bytes: "—" is one column.
size_t columns(const std::string& line) {
    // Only bytes that are not UTF-8 continuation bytes (10xxxxxx) are counted; "—" is E2 80 94, so
    // only E2 counts and it is one column.
    size_t count = 0;
    for (unsigned char byte : line)
        count += (byte & 0xC0) != 0x80;
    return count;
}

// The first word runs from the first non-space to the next space, or to the end of the line when
// there is none; "                          refresh-dock` once" gives "refresh-dock`", 13 columns.
size_t firstWordColumns(const std::string& line) {
    size_t start = line.find_first_not_of(' ');
    return columns(line.substr(start, line.find(' ', start) - start));
}

TEST(Frame, HelpScreensBreakLinesAtTheWidthAsTheParserDoes) {
    constexpr size_t kWidth = 80; // a pipe has no terminal width
    Sandbox sandbox;
    // The checks run over every help screen allHelpScreens finds in the sandbox.
    for (const auto& screen : allHelpScreens(sandbox)) {
        SCOPED_TRACE(screen.commandLine());
        std::vector<std::string> lines;
        std::istringstream in(screen.text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        for (size_t i = 0; i < lines.size(); ++i) {
            // No line may be wider than 80 columns.
            EXPECT_LE(columns(lines[i]), kWidth) << lines[i];
            // Where a line goes on below (an entry's description at column 26, the
            // usage at column 7), it leaves the last column free, and the word that
            // went down would not have fitted.
            if (i + 1 == lines.size()) continue;
            // Only a line that goes on below, as an entry's description or as the usage, needs the
            // break checks that follow; other lines pass with the width check alone.
            const std::string& next = lines[i + 1];
            // The first line of an entry has its description at column 26 too
            // (a long label stands alone on its line, which is no break).
            bool entryGoesOn = lines[i].starts_with("  ") && lines[i].size() > 26 && lines[i][25] == ' ' &&
                               lines[i][26] != ' ' && next.starts_with(std::string(26, ' ')) &&
                               next.size() > 26 && next[26] != ' ';
            // The usage continues on lines indented by seven spaces, after the USAGE line or after
            // an earlier such line.
            bool usageGoesOn = (lines[i].starts_with("USAGE: ") || lines[i].starts_with("       ")) &&
                               next.starts_with("       ") && next.size() > 7 && next[7] != ' ';
            if (!entryGoesOn && !usageGoesOn) continue;
            // A line that goes on leaves the last column free, so it holds at most 79 columns.
            EXPECT_LT(columns(lines[i]), kWidth) << lines[i];
            // The next line's word ends the paragraph when it is that line's only word and no
            // indented line follows it.
            bool wordEndsParagraph =
                next.find(' ', next.find_first_not_of(' ')) == std::string::npos &&
                (i + 2 == lines.size() || !lines[i + 2].starts_with(std::string(7, ' ')));
            size_t joined = columns(lines[i]) + 1 + firstWordColumns(next);
            // The moved word must not have fitted: if 67 + 1 + 12 = 80, that line would fill the
            // width and must break. If the word ends its paragraph, a last line may fill all 80,
            // so only 81 or more justifies the break.
            EXPECT_GE(joined, wordEndsParagraph ? kWidth + 1 : kWidth) << lines[i] << "\n" << next;
        }
    }

    // The lines that fill the width exactly, and so break, on the screens where they occur.
    struct Case {
        std::vector<std::string> arguments;
        std::string text;
    } cases[] = {
        {{"help", "apply-from-catalog"},
         "  --style <style>         Style/color/variant keywords to match in catalog\n"
         "                          names (e.g. yellow, purple, ukraine)\n"},
        {{"help", "apply-from-catalog"},
         "  --no-refresh            Skip the post-apply refresh (run `mivora\n"
         "                          refresh-dock` once after batching)\n"},
        {{"help", "set-icon"},
         "  --no-refresh            Skip the post-apply refresh (run `mivora\n"
         "                          refresh-dock` once after batching)\n"},
        {{"help", "collections", "apply"},
         "  --no-refresh            Skip the post-apply refresh (run `mivora\n"
         "                          refresh-dock` once after batching)\n"},
        {{"help", "collections", "create"},
         "  --apps <apps>           Seed pending entries for a comma-separated list of\n"
         "                          app names\n"},
        {{"help", "collections", "mark"},
         "  mivora collections mark naruto Xcode --status skipped --reason \"no\n"
         "extractable icon\"\n"},
        // A paragraph's last line may fill the width.
        {{"help", "extract-icon"},
         "\n  mivora extract-icon /Applications/Cursor.app --out /tmp/cursor.png --size 1024\n\n"},
    };
    // Each quoted pair of lines is a line that fills the width exactly and breaks, and must appear
    // whole on its screen.
    for (const auto& c : cases) {
        auto result = sandbox.run(c.arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find(c.text), std::string::npos) << c.text << "\n" << result.out;
    }
}

TEST(Frame, AHelpFlagAmongGroupedShortFlagsShowsHelp) {
    Sandbox sandbox;
    // The help screen of restore is the reference that every grouped-flag run must print exactly.
    const std::string screen = sandbox.run({"help", "restore"}).out;
    ASSERT_TRUE(screen.starts_with("OVERVIEW: Restore cached custom icons to apps\n")) << screen;
    // The h must show help wherever it stands among grouped short flags (first, last, after two
    // others) and also after a positional argument.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"restore", "-dh"}, {"restore", "-hd"}, {"restore", "-vdh"}, {"restore", "Notes", "-dh"}}) {
        SCOPED_TRACE(arguments.back());
        auto result = sandbox.run(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, screen);
    }
    // With a value, "-h" is a flag given a value, as "--help=1" is.
    auto valued = sandbox.run({"restore", "-dh=1"});
    // A value given to -h is a usage error, so the run ends with status 64 instead of showing
    // help.
    EXPECT_EQ(valued.status, 64);
    EXPECT_TRUE(
        valued.err.starts_with("Error: The option '-h' does not take any value, but '1' was specified.\n"))
        << valued.err;
}

} // namespace
} // namespace mivora::testing
