/*
 * Turns a command tree into a completion script for zsh, bash or fish, returned as one string.
 * Each generator walks the tree parents-first with forEachNode and emits a piece for each command.
 * In zsh and bash, each command gets a function named from its path, and a parent's function hands
 * over to a child's once that child's name is on the line. Fish instead defines a helper that
 * works out the current command path, and every `complete` line is conditioned on it. Argument
 * words come from each node's specs, and a root with subcommands also offers `help`.
 */
#include "cli/completion_generator.h"

#include "core/text.h"

#include <functional>

namespace mivora::cli {

namespace {

using core::ArgumentKind;
using core::ArgumentSpec;

// Moving past the inserted text stops a replacement that contains `from` (as "'" becomes "'\''")
// from being matched again.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// Text inside a single-quoted shell word.
std::string singleQuoted(const std::string& text) {
    // Closes the quote, adds an escaped quote and reopens it, so "it's" becomes 'it'\''s'.
    return "'" + replaceAll(text, "'", "'\\''") + "'";
}

// The path "mivora show-item" becomes "_mivora_show_item"; zsh and bash use this as the command's
// function name.
std::string functionName(const CommandNode& node) {
    std::string name = "_" + replaceAll(node.path(), " ", "_");
    return replaceAll(name, "-", "_");
}

std::vector<std::string> valuesOf(const ArgumentSpec& spec) {
    // A closed list of allowed values wins, so completionValues are offered only when nothing
    // restricts the value.
    return spec.allowedValues.empty() ? spec.completionValues : spec.allowedValues;
}

// The parser's own `help` subcommand, which the root offers beside its commands
// and which takes a command's name.
constexpr const char* kHelpName = "help";
constexpr const char* kHelpAbstract = "Show subcommand help information.";

// Only the root offers `help`, and only when it has subcommands to name.
bool offersHelp(const CommandNode& node) {
    return !node.parent && node.hasChildren();
}

// Pre-order and depth-first: a node comes before its children, and children keep their declared
// order.
void forEachNode(const CommandNode& node, const std::function<void(const CommandNode&)>& visit) {
    visit(node);
    for (const auto& child : node.children)
        forEachNode(*child, visit);
}

// --- zsh ---------------------------------------------------------------------

std::string zshDescription(const std::string& text) {
    // Descriptions sit inside zsh's [...] brackets. Backslashes go first so the escapes added for
    // the brackets are not doubled: "a[b]" becomes "a\[b\]".
    std::string escaped = replaceAll(text, "\\", "\\\\");
    escaped = replaceAll(escaped, "[", "\\[");
    escaped = replaceAll(escaped, "]", "\\]");
    return escaped;
}

// Gives a zsh action such as "(zsh bash fish)" or "_files". Empty means the value is named but
// nothing is offered for it.
std::string zshValueAction(const ArgumentSpec& spec) {
    auto values = valuesOf(spec);
    if (!values.empty()) return "(" + core::joinStrings(values, " ") + ")";
    if (spec.completesFiles) return "_files";
    return "";
}

// A required positional "shell-name" with values zsh, bash and fish gives ':shell-name:(zsh bash
// fish)', and "::" marks it optional. An option with a short name gives an exclusion list, so zsh
// stops offering the other spelling once one is used. A brace pair follows, which zsh expands into
// one spec for each spelling.
std::string zshArgument(const ArgumentSpec& spec) {
    std::string description = zshDescription(spec.help);
    switch (spec.kind) {
    case ArgumentKind::positional:
        return singleQuoted((spec.required ? ":" : "::") + spec.name + ":" + zshValueAction(spec));
    case ArgumentKind::option:
    case ArgumentKind::flag: {
        std::string value =
            spec.kind == ArgumentKind::option ? ":" + spec.name + ":" + zshValueAction(spec) : "";
        if (spec.shortName) {
            std::string s = std::string("-") + spec.shortName;
            return singleQuoted("(" + s + " " + spec.longName() + ")") + "{" + s + "," + spec.longName() +
                   "}" + singleQuoted("[" + description + "]" + value);
        }
        return singleQuoted(spec.longName() + "[" + description + "]" + value);
    }
    }
    // Reached only for a kind outside the three handled; it gives an empty spec.
    return {};
}

std::string zshScript(const CommandNode& root) {
    // The #compdef line names the command that this file completes when zsh autoloads it.
    std::string out = "#compdef " + root.name() + "\n\n";
    forEachNode(root, [&](const CommandNode& node) {
        out += functionName(node) + "() {\n";
        out += "    integer ret=1\n    local -a args\n    args+=(\n";
        for (const auto& spec : node.arguments.specs())
            out += "        " + zshArgument(spec) + "\n";
        // Any node whose configuration has a version offers --version, not only the root.
        if (!node.configuration.version.empty()) out += "        '--version[Show the version.]'\n";
        out += "        '(-h --help)'{-h,--help}'[Show help information.]'\n";
        // '(-): :->command' sets state to command for the first non-option word. '(-)*:: :->arg'
        // sets it to arg for the rest, and its "::" narrows `words` so that words[1] is the
        // subcommand.
        if (node.hasChildren()) out += "        '(-): :->command'\n        '(-)*:: :->arg'\n";
        // -s lets single letters stack, -w lets stacked letters take values, and -S stops option
        // completion after "--". ret becomes 0 only if _arguments succeeds.
        out += "    )\n    _arguments -w -s -S $args[@] && ret=0\n";
        if (node.hasChildren()) {
            // `_describe` over the children's names and abstracts, at `indent`.
            auto describeChildren = [&node](const std::string& indent, bool withHelp) {
                // Colons in an abstract are escaped because _describe splits each entry at the
                // first colon between name and description.
                std::string text = indent + "local subcommands\n" + indent + "subcommands=(\n";
                auto item = [&](const std::string& name, const std::string& abstract) {
                    text +=
                        indent + "    " + singleQuoted(name + ":" + replaceAll(abstract, ":", "\\:")) + "\n";
                };
                for (const auto& child : node.children)
                    item(child->name(), child->configuration.abstract);
                if (withHelp) item(kHelpName, kHelpAbstract);
                return text + indent + ")\n" + indent + "_describe \"subcommand\" subcommands\n";
            };
            out += "    case $state in\n        (command)\n" +
                   describeChildren("            ", offersHelp(node)) + "            ;;\n";
            // In the arg state, the subcommand's name picks the child's function, which runs its
            // own _arguments on the narrowed words.
            out += "        (arg)\n            case ${words[1]} in\n";
            for (const auto& child : node.children) {
                out += "                (" + child->name() + ")\n                    " +
                       functionName(*child) + "\n                    ;;\n";
            }
            // After `help`, the next word is completed from the child names. withHelp is false, so
            // `help` is not offered again.
            if (offersHelp(node)) {
                out += std::string("                (") + kHelpName + ")\n" +
                       describeChildren("                    ", false) + "                    ;;\n";
            }
            out += "            esac\n            ;;\n    esac\n";
        }
        out += "\n    return ret\n}\n\n";
    });
    std::string top = functionName(root);
    // When autoloaded, funcstack[1] is the function itself, so it runs directly; when sourced, it
    // is registered with compdef instead.
    out += "if [ \"$funcstack[1]\" = \"" + top + "\" ]; then\n    " + top + " \"$@\"\nelse\n    compdef " +
           top + " " + root.name() + "\nfi\n";
    return out;
}

// --- bash --------------------------------------------------------------------

std::string bashScript(const CommandNode& root) {
    std::string out = "#!/bin/bash\n\n";
    forEachNode(root, [&](const CommandNode& node) {
        // Words include option spellings, --version, -h/--help, subcommand names and `help`.
        // Positionals are left out, because they are values rather than words to type.
        std::vector<std::string> words;
        for (const auto& spec : node.arguments.specs()) {
            if (spec.kind == ArgumentKind::positional) continue;
            if (spec.shortName) words.push_back(std::string("-") + spec.shortName);
            words.push_back(spec.longName());
        }
        if (!node.configuration.version.empty()) words.emplace_back("--version");
        words.emplace_back("-h");
        words.emplace_back("--help");
        std::vector<std::string> children;
        for (const auto& child : node.children)
            children.push_back(child->name());
        words.insert(words.end(), children.begin(), children.end());
        if (offersHelp(node)) words.push_back(kHelpName);

        out += functionName(node) + "() {\n";
        out += "    local opts=" + singleQuoted(core::joinStrings(words, " ")) + "\n";
        if (node.hasChildren()) {
            // $1 is the index where this command's words start. The first child name before the
            // cursor hands completion to that child, at the index after it. For example, with
            // "mivora collections li", the root is called with 1, finds "collections" and calls
            // _mivora_collections 2, whose own loop is empty.
            out += "    local i\n    for (( i = $1; i < COMP_CWORD; i++ )); do\n        case "
                   "\"${COMP_WORDS[i]}\" in\n";
            for (const auto& child : node.children) {
                out += "            " + child->name() + ") " + functionName(*child) +
                       " $(( i + 1 )); return ;;\n";
            }
            if (offersHelp(node)) {
                // After `help`, only the child names are offered.
                out += std::string("            ") + kHelpName + ") COMPREPLY=( $(compgen -W " +
                       singleQuoted(core::joinStrings(children, " ")) + " -- \"$cur\") ); return ;;\n";
            }
            out += "        esac\n    done\n";
        }
        // A value after an option that takes one.
        std::string cases;
        // When the previous word is an option that takes a value, only that value is completed,
        // and the return keeps option names from being offered in its place.
        for (const auto& spec : node.arguments.specs()) {
            if (spec.kind != ArgumentKind::option) continue;
            std::string names = spec.longName();
            // The case pattern is "-o|--output" when there is a short name.
            if (spec.shortName) names = std::string("-") + spec.shortName + "|" + names;
            auto values = valuesOf(spec);
            std::string action;
            if (!values.empty())
                action = "COMPREPLY=( $(compgen -W " + singleQuoted(core::joinStrings(values, " ")) +
                         " -- \"$cur\") )";
            else if (spec.completesFiles)
                action = "COMPREPLY=( $(compgen -f -- \"$cur\") )";
            else
                action = "COMPREPLY=()";
            cases += "        " + names + ") " + action + "; return ;;\n";
        }
        // The case block is written only if at least one option exists.
        if (!cases.empty()) out += "    case \"$prev\" in\n" + cases + "    esac\n";
        out += "    COMPREPLY=( $(compgen -W \"$opts\" -- \"$cur\") )\n";
        // Positional values: closed lists and file names.
        for (const auto& spec : node.arguments.specs()) {
            // Positional candidates are added unless the current word starts with "-", so typing a
            // dash gives only options.
            if (spec.kind != ArgumentKind::positional) continue;
            auto values = valuesOf(spec);
            if (!values.empty()) {
                out += "    [[ \"$cur\" == -* ]] || COMPREPLY+=( $(compgen -W " +
                       singleQuoted(core::joinStrings(values, " ")) + " -- \"$cur\") )\n";
            } else if (spec.completesFiles) {
                out += "    [[ \"$cur\" == -* ]] || COMPREPLY+=( $(compgen -f -- \"$cur\") )\n";
            }
        }
        out += "}\n\n";
    });
    std::string top = functionName(root);
    // The entry point reads cur and prev and starts the root at word 1, after the program name.
    out += top + "_complete() {\n    local cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
    out += "    local prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n    COMPREPLY=()\n    " + top + " 1\n}\n\n";
    out += "complete -F " + top + "_complete " + root.name() + "\n";
    return out;
}

// --- fish --------------------------------------------------------------------

std::string fishQuoted(const std::string& text) {
    return "'" + replaceAll(replaceAll(text, "\\", "\\\\"), "'", "\\'") + "'";
}

std::string fishScript(const CommandNode& root) {
    const std::string& program = root.name();
    std::string pathFunction = "__" + program + "_command_path";
    std::string out;
    out += "# The subcommand path of the command line being completed, e.g. '" + program +
           " collections list'.\n";
    out += "function " + pathFunction + "\n";
    // `commandline -opc` gives the tokens before the cursor; the first token is the program name
    // and is skipped.
    out += "    set -l tokens (commandline -opc)\n    set -l path " + program + "\n";
    // A token extends the path only when "$path $token" is a known command path, so options and
    // values leave it unchanged. For example, with "mivora collections --json list", the path
    // stays "mivora collections" over "--json" and then becomes "mivora collections list".
    out += "    for token in $tokens[2..-1]\n        switch \"$path $token\"\n            case";
    forEachNode(root, [&](const CommandNode& node) {
        // Every non-root path is listed, and the root's "help" path too, so after `help` the path
        // ends in " help".
        if (node.parent) out += " " + fishQuoted(node.path());
        if (offersHelp(node)) out += " " + fishQuoted(node.path() + " " + kHelpName);
    });
    out += "\n                set path \"$path $token\"\n        end\n    end\n    echo $path\nend\n\n";
    // "$argv" joins the arguments with spaces, so `__mivora_at mivora collections` compares
    // against the whole path.
    out += "function __" + program + "_at\n    test (" + pathFunction + ") = \"$argv\"\nend\n\n";
    // -f turns off file completion everywhere; -F below turns it back on where a spec completes
    // files.
    out += "complete -c " + program + " -f\n";
    forEachNode(root, [&](const CommandNode& node) {
        std::string condition = "-n " + fishQuoted("__" + program + "_at " + node.path());
        std::string head = "complete -c " + program + " " + condition;
        // helpHead is the condition for words typed after the root's `help`.
        std::string helpHead = "complete -c " + program + " -n " +
                               fishQuoted("__" + program + "_at " + node.path() + " " + kHelpName);
        for (const auto& child : node.children) {
            std::string item =
                " -a " + fishQuoted(child->name()) + " -d " + fishQuoted(child->configuration.abstract);
            out += head + item + "\n";
            if (offersHelp(node)) out += helpHead + item + "\n";
        }
        if (offersHelp(node))
            out += head + " -a " + fishQuoted(kHelpName) + " -d " + fishQuoted(kHelpAbstract) + "\n";
        for (const auto& spec : node.arguments.specs()) {
            auto values = valuesOf(spec);
            if (spec.kind == ArgumentKind::positional) {
                // The list goes as one -a string, which fish splits into candidates.
                if (!values.empty())
                    out += head + " -a " + fishQuoted(core::joinStrings(values, " ")) + "\n";
                else if (spec.completesFiles)
                    out += head + " -F\n";
                continue;
            }
            std::string line = head;
            if (spec.shortName) line += std::string(" -s ") + spec.shortName;
            line += " -l " + spec.name;
            if (spec.kind == ArgumentKind::option) {
                // -x: a value is required and, where there is a list, only the list is offered.
                if (!values.empty())
                    line += " -x -a " + fishQuoted(core::joinStrings(values, " "));
                else if (spec.completesFiles)
                    line += " -r -F";
                else
                    line += " -r";
            }
            line += " -d " + fishQuoted(spec.help);
            out += line + "\n";
        }
        if (!node.configuration.version.empty()) out += head + " -l version -d 'Show the version.'\n";
        out += head + " -s h -l help -d 'Show help information.'\n";
    });
    return out;
}

} // namespace

// Picks the generator for the requested shell.
std::string completionScript(const CommandNode& root, CompletionShell shell) {
    switch (shell) {
    case CompletionShell::zsh:
        return zshScript(root);
    case CompletionShell::bash:
        return bashScript(root);
    case CompletionShell::fish:
        return fishScript(root);
    }
    // Reached only for a value outside the enum's three shells; it gives an empty script.
    return {};
}

} // namespace mivora::cli
