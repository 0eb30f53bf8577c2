/*
 * Builds help screens, usage lines and usage-error reports from a CommandNode's configuration and
 * argument specs, as plain text wrapped to a given width. helpScreen writes the overview and a
 * USAGE line from usageSynopsis, then ARGUMENTS and OPTIONS sections built with entry, then a
 * SUBCOMMANDS list for nodes with children. usageErrorReport reuses usageSynopsis. Every block
 * passes through wrapText, which measures width with core::characterCount rather than in bytes.
 */
#include "cli/help_formatter.h"

#include "core/text.h"
#include "platform/terminal.h"

namespace mivora::cli {

namespace {

// Every description starts at this column. A label narrower than it shares the description's first
// line, and a wider one gets a line of its own.
constexpr int kLabelColumn = 26;

// Optional arguments are bracketed, and a flag always is because it takes no value. An optional
// option gives "[" + long name + " " + value label + "]".
std::string synopsisOf(const core::ArgumentSpec& spec) {
    switch (spec.kind) {
    case core::ArgumentKind::positional:
        return spec.required ? spec.valueLabel() : "[" + spec.valueLabel() + "]";
    case core::ArgumentKind::option: {
        std::string text = spec.longName() + " " + spec.valueLabel();
        return spec.required ? text : "[" + text + "]";
    }
    case core::ArgumentKind::flag:
        return "[" + spec.longName() + "]";
    }
    // Reached only when kind holds a value outside the three cases above.
    return {};
}

// A positional argument shows only its value label. Any other argument shows "-x, " when it has a
// short name, then its long name, then the value label for an option.
std::string labelOf(const core::ArgumentSpec& spec) {
    if (spec.kind == core::ArgumentKind::positional) return spec.valueLabel();
    std::string label;
    if (spec.shortName) label = std::string("-") + spec.shortName + ", ";
    label += spec.longName();
    if (spec.kind == core::ArgumentKind::option) label += " " + spec.valueLabel();
    return label;
}

std::string descriptionOf(const core::ArgumentSpec& spec) {
    std::string text = spec.help;
    auto append = [&text](const std::string& suffix) {
        if (!text.empty()) text += " ";
        text += suffix;
    };
    if (!spec.allowedValues.empty()) append("(values: " + core::joinStrings(spec.allowedValues, ", ") + ")");
    // An empty default is no default worth showing ("(default: )"), and a help
    // text that already names its default is not given it a second time.
    if (spec.defaultDescription && !spec.defaultDescription->empty() &&
        spec.help.find("(default: ") == std::string::npos)
        append("(default: " + *spec.defaultDescription + ")");
    return text;
}

// The description is wrapped as if it began after 26 blanks, so its continuation lines also start
// at column 26. A padded label of 10 characters cuts the first 10 of those blanks, leaving 16, so
// the description still starts at column 26. Cutting by byte is exact because the cut falls inside
// the ASCII blanks.
std::string entry(const std::string& label, const std::string& description, int width) {
    std::string padded = "  " + label;
    std::string wrapped = wrapText(std::string(kLabelColumn, ' ') + description, width, kLabelColumn);
    if (core::characterCount(padded) < static_cast<size_t>(kLabelColumn)) {
        size_t visible = core::characterCount(padded);
        return padded + wrapped.substr(visible) + "\n";
    }
    return padded + "\n" + wrapped + "\n";
}

} // namespace

int screenWidth() {
    // Falls back to 80 columns when the standard output's width is unknown.
    return platform::standardOutputColumns().value_or(80);
}

std::string wrapText(const std::string& text, int width, int indent) {
    std::string result;
    // Each "\n"-separated line is wrapped on its own, and the results are joined again with "\n".
    auto lines = core::splitString(text, '\n', false);
    for (size_t l = 0; l < lines.size(); ++l) {
        if (l > 0) result += '\n';
        const std::string& line = lines[l];
        // Keep the line's own leading blanks.
        size_t lead = line.find_first_not_of(' ');
        // A line that is empty or all blanks is copied unchanged.
        if (lead == std::string::npos) {
            result += line;
            continue;
        }
        std::string current = line.substr(0, lead);
        size_t currentWidth = lead;
        bool lineHasWord = false;
        const auto words = core::splitString(line.substr(lead), ' ', true);
        for (size_t w = 0; w < words.size(); ++w) {
            const std::string& word = words[w];
            size_t wordWidth = core::characterCount(word);
            // A line with more text after it leaves the last column free; only the
            // paragraph's last line may fill the width exactly.
            size_t limit = static_cast<size_t>(width) - (w + 1 < words.size() ? 1 : 0);
            if (lineHasWord && currentWidth + 1 + wordWidth > limit) {
                result += current + "\n";
                current = std::string(static_cast<size_t>(indent), ' ') + word;
                currentWidth = static_cast<size_t>(indent) + wordWidth;
            } else {
                if (lineHasWord) {
                    current += " ";
                    ++currentWidth;
                }
                current += word;
                currentWidth += wordWidth;
            }
            lineHasWord = true;
        }
        result += current;
    }
    return result;
}

// A node with subcommands shows only "<subcommand>", and its own arguments are left out of the
// synopsis.
std::string usageSynopsis(const CommandNode& node) {
    std::string text = node.path();
    if (node.hasChildren()) return text + " <subcommand>";
    for (const auto& spec : node.arguments.specs())
        text += " " + synopsisOf(spec);
    return text;
}

std::string helpScreen(const CommandNode& node, int width) {
    std::string out;
    // An abstract is shown with "OVERVIEW: ", and any discussion follows it after a blank line.
    // Without an abstract, the discussion stands alone.
    if (!node.configuration.abstract.empty()) {
        out += wrapText("OVERVIEW: " + node.configuration.abstract, width, 0) + "\n";
        if (!node.configuration.discussion.empty())
            out += "\n" + wrapText(node.configuration.discussion, width, 0) + "\n";
        out += "\n";
    } else if (!node.configuration.discussion.empty()) {
        out += wrapText(node.configuration.discussion, width, 0) + "\n\n";
    }
    // An indent of 7 is the length of "USAGE: ", so wrapped lines align after the prefix.
    out += wrapText("USAGE: " + usageSynopsis(node), width, 7) + "\n";

    std::string arguments, options;
    for (const auto& spec : node.arguments.specs()) {
        // Positional specs go under ARGUMENTS, and options and flags go under OPTIONS, each in
        // declaration order.
        std::string& section = spec.kind == core::ArgumentKind::positional ? arguments : options;
        section += entry(labelOf(spec), descriptionOf(spec), width);
    }
    if (!node.configuration.version.empty()) options += entry("--version", "Show the version.", width);
    options += entry("-h, --help", "Show help information.", width);

    // ARGUMENTS is left out when it is empty. OPTIONS always has at least the help entry.
    if (!arguments.empty()) out += "\nARGUMENTS:\n" + arguments;
    out += "\nOPTIONS:\n" + options;
    if (node.hasChildren()) {
        out += "\nSUBCOMMANDS:\n";
        const CommandNode* defaultChild = node.defaultChild();
        for (const auto& child : node.children) {
            std::string label = child->name() + (child.get() == defaultChild ? " (default)" : "");
            out += entry(label, child->configuration.abstract, width);
        }
        // For a nested node, the root is the path's first word and the prefix is the rest. The
        // path "mivora collections" gives "See 'mivora help collections <subcommand>'". At the
        // root, the prefix is empty.
        std::string prefix = node.parent ? node.path().substr(node.path().find(' ') + 1) + " " : "";
        std::string root = node.parent ? node.path().substr(0, node.path().find(' ')) : node.name();
        out += "\n  See '" + root + " help " + prefix + "<subcommand>' for detailed help.\n";
    }
    return out;
}

std::string usageErrorReport(const CommandNode& node, const std::string& message, int width) {
    std::string out = "Error: " + message + "\n";
    // An indent of 7 aligns continuation lines after "Usage: ".
    out += wrapText("Usage: " + usageSynopsis(node), width, 7) + "\n";
    out += "  See '" + node.path() + " --help' for more information.\n";
    return out;
}

} // namespace mivora::cli
