/*
 * Implements the completions command. It declares one positional shell name with completion hints
 * and matches it to zsh, bash or fish regardless of case. It then builds the full command tree
 * from the root factory and returns the generated script as a text-only reply.
 */
#include "cli/completions_command.h"

#include "cli/completion_generator.h"
#include "cli/root_command.h"
#include "core/errors.h"
#include "core/text.h"

#include <utility>

namespace mivora::cli {

namespace {

// Holds the generated script; text() adds one trailing newline.
struct CompletionScript : core::TextOnlyReply {
    std::string script;

    explicit CompletionScript(std::string generated) : script(std::move(generated)) {}
    std::string text() const override { return script + "\n"; }
};

} // namespace

core::CommandConfiguration CompletionsCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "completions";
    config.abstract = "Generate shell completion scripts";
    config.discussion = "Install completions for your shell:\n"
                        "\n"
                        "  # Zsh (add to ~/.zshrc)\n"
                        "  source <(mivora completions zsh)\n"
                        "\n"
                        "  # Bash (add to ~/.bashrc)\n"
                        "  source <(mivora completions bash)\n"
                        "\n"
                        "  # Fish (save to completions directory)\n"
                        "  mivora completions fish > ~/.config/fish/completions/mivora.fish";
    return config;
}

void CompletionsCommand::declare(core::Arguments& arguments) {
    // completionValues rather than allowedValues: the parser takes any word, so run() can match it
    // without regard to case, while completion still suggests the three shells.
    arguments.positional("shell-name", shellName, "Shell type: zsh, bash, or fish",
                         {.completionValues = {"zsh", "bash", "fish"}});
}

std::unique_ptr<core::Reply> CompletionsCommand::run() {
    // "ZSH" is accepted, and the error quotes the name as typed.
    std::string name = core::lowercased(shellName);
    CompletionShell shell;
    if (name == "zsh")
        shell = CompletionShell::zsh;
    else if (name == "bash")
        shell = CompletionShell::bash;
    else if (name == "fish")
        shell = CompletionShell::fish;
    else
        throw core::ValidationError("Unsupported shell '" + shellName + "'. Use zsh, bash, or fish.");
    // A fresh tree is built from the root factory, so the script covers every command, this one
    // included.
    auto tree = buildCommandTree(core::makeCommand<MivoraCLI>);
    return std::make_unique<CompletionScript>(completionScript(*tree, shell));
}

} // namespace mivora::cli
