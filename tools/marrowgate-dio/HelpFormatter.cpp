// SPDX-License-Identifier: MIT
#include "HelpFormatter.h"

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <vector>

namespace dio {

namespace {

// Builds the complete help text from a program's CLI11 definition. make_help climbs to the root
// program, collects its named commands, and writes usage, description, commands, options and
// footer into one stream. The helpers render an option in two ways: optionUsage for a synopsis,
// with brackets and ellipsis, and optionLabel for the options table, with all its dashed names.
// The App and Option pointers they pass around belong to CLI11 and are only read during the call.
constexpr const char *kOptionsGroup = "Options";
constexpr const char *kCommandIndent = "      ";

// Only the top program has no parent, so help asked of a command at any depth ends up at the same
// root.
const CLI::App *rootOf(const CLI::App *app) {
    while (app->get_parent() != nullptr) {
        app = app->get_parent();
    }
    return app;
}

// --help and --version: the program's own flags, which no command shares.
bool isProgramFlag(const CLI::App &root, const CLI::Option *option) {
    // These getters give null for a flag the program does not define. The callers pass options
    // taken from get_options(), so a null matches nothing.
    return option == root.get_help_ptr() || option == root.get_help_all_ptr() ||
           option == root.get_option_no_throw("--version");
}

// CLI11 gives a subcommand its own copy of the parent's help flag. That copy is a different Option
// object, so isProgramFlag does not recognise it and it has to be compared with the command's own
// pointers.
bool isHelpFlag(const CLI::App &app, const CLI::Option *option) {
    return option == app.get_help_ptr() || option == app.get_help_all_ptr();
}

// " INDEX", or nothing for a flag.
std::string valueName(const CLI::Option &option) {
    // A flag expects no items, so a maximum of zero tells it from an option with a value.
    return option.get_items_expected_max() == 0 ? "" : " " + option.get_type_name();
}

// "-d, --device INDEX"
std::string optionLabel(const CLI::Option &option) {
    std::vector<std::string> names;
    for (const std::string &name : option.get_snames()) {
        names.push_back("-" + name);
    }
    for (const std::string &name : option.get_lnames()) {
        names.push_back("--" + name);
    }
    return CLI::detail::join(names, ", ") + valueName(option);
}

// "[-d INDEX]", "[LINE|PORT ...]", "LINE=high|low ...": the short name where there is one.
std::string optionUsage(const CLI::Option &option) {
    std::string usage;
    if (option.get_positional()) {
        usage = option.get_name();
    } else if (!option.get_snames().empty()) {
        usage = "-" + option.get_snames().front() + valueName(option);
    } else {
        // An option that is neither positional nor short must have a long name, so front() has an
        // element here.
        usage = "--" + option.get_lnames().front() + valueName(option);
    }
    // CLI11 uses this large maximum for an option that takes any number of values. The dots are
    // added before the brackets, giving "[LINE|PORT ...]" for an optional list.
    if (option.get_expected_max() >= CLI::detail::expected_max_vector_size) {
        usage += " ...";
    }
    return option.get_required() ? usage : "[" + usage + "]";
}

// "get [-d INDEX] [--json] [LINE|PORT ...]": the options in order, then the positional words.
std::string commandSynopsis(const CLI::App &command) {
    std::string synopsis = command.get_name();
    // Two passes over the same options: false picks the dashed ones and true the positional ones,
    // each in the order of definition.
    for (const bool positional : {false, true}) {
        for (const CLI::Option *option : command.get_options()) {
            if (option->get_positional() == positional && !isHelpFlag(command, option)) {
                synopsis += " " + optionUsage(*option);
            }
        }
    }
    return synopsis;
}

// With a filter, get_subcommands looks at every defined subcommand, not just the parsed ones. The
// filter drops those without a name, which is how CLI11 stores option groups.
std::vector<const CLI::App *> commandsOf(const CLI::App &root) {
    return root.get_subcommands(
        [](const CLI::App *command) { return !command->get_name().empty(); });
}

// The options of the group "Options", each once: the program's that the commands share,
// then the commands', then the program's own flags.
std::vector<const CLI::Option *> listedOptions(const CLI::App &root) {
    std::vector<const CLI::Option *> listed;
    std::vector<std::string> labels;
    // Duplicates are found by label, not by pointer: when two commands each define --json there
    // are two Option objects but one row, with the description of the first. The same name with
    // another value name makes a different label and gets its own row.
    const auto add = [&](const CLI::Option *option) {
        const std::string label = optionLabel(*option);
        if (option->nonpositional() && option->get_group() == kOptionsGroup &&
            std::find(labels.begin(), labels.end(), label) == labels.end()) {
            labels.push_back(label);
            listed.push_back(option);
        }
    };
    for (const CLI::Option *option : root.get_options()) {
        if (!isProgramFlag(root, option)) {
            add(option);
        }
    }
    for (const CLI::App *command : commandsOf(root)) {
        for (const CLI::Option *option : command->get_options()) {
            if (!isHelpFlag(*command, option)) {
                add(option);
            }
        }
    }
    for (const CLI::Option *option : root.get_options()) {
        if (isProgramFlag(root, option)) {
            add(option);
        }
    }
    return listed;
}

// getline drops the line ends, so a text gives the same output with or without a final newline. An
// empty text writes nothing.
void appendIndented(std::ostringstream &out, const std::string &text, const std::string &indent) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        out << indent << line << '\n';
    }
}

} // namespace

// The name and the mode are ignored, so the text depends only on the definition of the root
// program.
std::string HelpFormatter::make_help(const CLI::App *app, std::string /*name*/,
                                     CLI::AppFormatMode /*mode*/) const {
    const CLI::App &root = *rootOf(app);
    const std::string program = root.get_name();
    const std::vector<const CLI::App *> commands = commandsOf(root);
    std::ostringstream out;

    // Only the first usage line gets "Usage: ". In a program without commands that is the line of
    // the program's own flags.
    const char *lead = "Usage: ";
    for (const CLI::App *command : commands) {
        out << lead << program << " " << commandSynopsis(*command) << '\n';
        lead = "  or:  ";
    }
    std::vector<std::string> programFlags;
    for (const CLI::Option *option : root.get_options()) {
        if (isProgramFlag(root, option)) {
            programFlags.push_back(option->get_name());
        }
    }
    out << lead << program << " " << CLI::detail::join(programFlags, " | ") << '\n';
    out << root.get_description();

    out << "\nCommands:\n";
    for (const CLI::App *command : commands) {
        out << "  " << commandSynopsis(*command) << '\n';
        appendIndented(out, command->get_description(), kCommandIndent);
    }

    const std::vector<const CLI::Option *> options = listedOptions(root);
    // All labels are measured before any is written, since the widest one sets the column of the
    // descriptions. If that is "-d, --device INDEX", 18 characters, the descriptions start after
    // 22.
    std::size_t labelWidth = 0;
    for (const CLI::Option *option : options) {
        labelWidth = std::max(labelWidth, optionLabel(*option).size());
    }
    out << "\nOptions:\n";
    for (const CLI::Option *option : options) {
        // Two spaces of indent and two between the labels and their descriptions.
        CLI::detail::format_help(out, optionLabel(*option), option->get_description(),
                                 labelWidth + 4);
    }
    if (!root.get_footer().empty()) {
        out << '\n' << root.get_footer();
    }
    return out.str();
}

} // namespace dio
