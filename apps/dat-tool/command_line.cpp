#include "command_line.hpp"

#include <algorithm>
#include <vector>

#include <CLI/CLI.hpp>

#include "dattool/version.hpp"

namespace app {
namespace {

constexpr const char* kProgram = "dat-tool";

std::string version_text() { return std::string("ostrevan-tools ") + dattool::kVersion; }

// Exposes the usage line that CLI11 builds for its help pages.
class Formatter : public CLI::Formatter {
public:
    std::string usage(const CLI::App* app, const std::string& name) const { return make_usage(app, name); }

    // Without the further ids of export and extract, which help does not
    // show either: both show the command line the original commands had.
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string line = CLI::Formatter::make_usage(app, std::move(name));
        for (const auto* hidden : app->get_options(unshown)) {
            const std::string shown = " " + make_option_usage(hidden);
            if (const auto at = line.find(shown); at != std::string::npos) line.erase(at, shown.size());
        }
        return line;
    }

    // Help's positionals without the further ids.
    std::string make_group(std::string group, bool is_positional, std::vector<const CLI::Option*> opts) const override {
        std::erase_if(opts, unshown);
        return CLI::Formatter::make_group(std::move(group), is_positional, std::move(opts));
    }

private:
    static bool unshown(const CLI::Option* option) { return option->get_name() == Arguments::kMoreIds; }
};

// A lone "-" is a value (a path or an id), not an option.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg.starts_with('-'); }

// The command of the table with this name, if any ("help" is none).
const CommandInfo* find_command(std::string_view name) {
    for (const CommandInfo* info : all_commands()) {
        if (info->name == name) return info;
    }
    return nullptr;
}

// Commands declared on one CLI11 app: either the one that the command line
// names, or every command of the table plus "help" (for help, the program's
// own usage errors and anything else decided above the commands).
// Declaring a command builds its options, most of what reading a command
// line costs, so a run declares only the one it runs when it can.
struct Declaration {
    CLI::App app{"", kProgram};
    std::vector<CLI::App*> subs;  // in table order, "help" last when declared
    std::vector<std::unique_ptr<Command>> commands;
    std::vector<Arguments> arguments;
    std::string help_topic;
    std::shared_ptr<Formatter> formatter = std::make_shared<Formatter>();

    explicit Declaration(const CommandInfo* only = nullptr) {
        app.formatter(formatter);
        app.set_version_flag("-V,--version", version_text());
        app.require_subcommand(1);
        if (only != nullptr) {
            declare(*only);
            return;
        }
        const auto table = all_commands();
        commands.reserve(table.size());
        arguments.reserve(table.size());
        for (const CommandInfo* info : table) declare(*info);
        auto* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
        help->add_option("COMMAND", help_topic)->type_name("");
        subs.push_back(help);
    }

    void declare(const CommandInfo& info) {
        auto* sub = app.add_subcommand(std::string(info.name), std::string(info.about));
        subs.push_back(sub);
        commands.push_back(info.make());
        commands.back()->declare(arguments.emplace_back(*sub));
    }

    // The position of the subcommand named on the command line, if parsing
    // got that far.
    std::optional<std::size_t> chosen() const {
        for (std::size_t i = 0; i < subs.size(); ++i) {
            if (subs[i]->parsed()) return i;
        }
        return std::nullopt;
    }

    const CLI::App* chosen_or_app() const {
        const auto which = chosen();
        return which ? subs[*which] : &app;
    }

    const CLI::App* find_sub(std::string_view name) const {
        for (const auto* sub : subs) {
            if (sub->get_name() == name) return sub;
        }
        return nullptr;
    }

    // "help [COMMAND]" and an unknown subcommand name are answered before
    // CLI11 sees the arguments.
    std::optional<ParseExit> help_or_unknown(int argc, const char* const* argv) const {
        const std::string_view first = argv[1];
        if (first.starts_with('-')) return std::nullopt;
        if (first == "help") {
            if (argc == 2) return ParseExit{0, app.help(), ""};
            if (std::string_view(argv[2]) == "-h" || std::string_view(argv[2]) == "--help") {
                return ParseExit{0, help_of(find_sub("help")), ""};
            }
            if (argc > 3) return usage_error(std::string("unexpected argument '") + argv[3] + "'", find_sub("help"));
            if (const auto* sub = find_sub(argv[2]); sub != nullptr && sub->get_name() != "help") {
                return ParseExit{0, help_of(sub), ""};
            }
            if (std::string_view(argv[2]) == "help") return ParseExit{0, help_of(find_sub("help")), ""};
            return usage_error(std::string("unrecognized subcommand '") + argv[2] + "'", &app);
        }
        if (find_sub(first) == nullptr) return usage_error("unrecognized subcommand '" + std::string(first) + "'", &app);
        return std::nullopt;
    }

    // CLI11 answers -h and -V wherever they stand and looks at unknown
    // options and surplus values only afterwards. Reading left to right
    // instead, the first argument that decides the outcome does: help before
    // an unknown option shows help, an unknown option or a surplus value
    // before help is a usage error, and -h before the subcommand name asks for
    // the program's own help.
    std::optional<ParseExit> scan_in_order(const std::vector<std::string>& args) const {
        const CLI::App* level = &app;
        std::size_t positionals = 0;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& arg = args[i];
            if (arg == "--") {
                // Past it everything is a value, and the program itself takes none.
                if (level == &app && i + 1 < args.size()) {
                    return usage_error("unexpected argument '" + args[i + 1] + "' found", &app);
                }
                return std::nullopt;
            }
            if (arg == "-h" || arg == "--help") return ParseExit{0, help_of(level), ""};
            if (level == &app) {
                if (arg == "-V" || arg == "--version") return ParseExit{0, version_text() + "\n", ""};
                if (arg.starts_with("--version=")) {
                    return usage_error("unexpected value '" + arg.substr(10) + "' for '--version' found", &app);
                }
                if (looks_like_option(arg)) return usage_error("unexpected argument '" + arg + "' found", &app);
                level = find_sub(arg);
                if (level == nullptr) return std::nullopt;
                continue;
            }
            if (!looks_like_option(arg)) {
                if (++positionals > positional_capacity(level)) {
                    return usage_error("unexpected argument '" + arg + "' found", level);
                }
                continue;
            }
            const bool is_long = arg.starts_with("--");
            const CLI::Option* option = level->get_option_no_throw(is_long ? arg.substr(0, arg.find('=')) : arg.substr(0, 2));
            if (option == nullptr) return usage_error("unexpected argument '" + arg + "' found", level);
            const bool value_attached = is_long ? arg.find('=') != std::string::npos : arg.size() > 2;
            // A flag takes no value: "--compress=false" must not turn it off.
            if (is_long && value_attached && option->get_expected_min() == 0) {
                const std::size_t eq = arg.find('=');
                return usage_error("unexpected value '" + arg.substr(eq + 1) + "' for '" + arg.substr(0, eq) + "' found",
                                   level);
            }
            if (option->get_expected_min() > 0 && !value_attached) ++i;  // its value, whatever it looks like
        }
        return std::nullopt;
    }

    // How many positional values a subcommand takes; a list takes any number.
    static std::size_t positional_capacity(const CLI::App* sub) {
        std::size_t capacity = 0;
        for (const auto* option : sub->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
            const int most = option->get_items_expected_max();
            if (most < 0 || most >= CLI::detail::expected_max_vector_size) return SIZE_MAX;
            capacity += static_cast<std::size_t>(most);
        }
        return capacity;
    }

    std::string help_of(const CLI::App* sub) const { return sub == &app ? app.help() : sub->help(kProgram); }

    ParseExit usage_error(const std::string& message, const CLI::App* context) const {
        const std::string name = context == &app ? kProgram : std::string(kProgram) + " " + context->get_name();
        return {2, "",
                "error: " + message + "\n\n" + formatter->usage(context, name) +
                    "\nFor more information, try '--help'.\n"};
    }
};

// The arguments rewritten into forms CLI11 reads as intended, up to a "--"
// (after it everything is a positional value, kept as given):
// - "--namespace=" is an option with an empty value, not one missing it;
// - "-o=out.bin" is "-o" with the value "out.bin".
std::vector<std::string> normalized_arguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    bool positional_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (positional_only) {
            args.emplace_back(arg);
            continue;
        }
        positional_only = arg == "--";
        if (arg.starts_with("--") && arg.size() > 3 && arg.find('=') == arg.size() - 1) {
            args.emplace_back(arg.substr(0, arg.size() - 1));
            args.emplace_back();
        } else if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-' && arg[2] == '=') {
            args.emplace_back(arg.substr(0, 2));
            args.emplace_back(arg.substr(3));
        } else {
            args.emplace_back(arg);
        }
    }
    return args;
}

std::span<const char* const> given;

}  // namespace

std::span<const char* const> given_arguments() { return given; }

std::expected<std::unique_ptr<Command>, ParseExit> parse_command_line(int argc, const char* const* argv) {
    given = std::span(argv, static_cast<std::size_t>(argc));
    // The version flag first on the line decides the run before anything
    // is declared, as scan_in_order() would decide it after.
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "-V" || first == "--version") return std::unexpected(ParseExit{0, version_text() + "\n", ""});
    // A command named first is read by its own declaration alone: every
    // check below looks no further than the command named (a later name of
    // another command is a value or a surplus argument of this one).
    Declaration decl(find_command(first));
    if (argc <= 1) return std::unexpected(ParseExit{2, "", decl.app.help()});
    if (auto early = decl.help_or_unknown(argc, argv)) return std::unexpected(*early);

    auto args = normalized_arguments(argc, argv);
    if (auto decided = decl.scan_in_order(args)) return std::unexpected(*decided);
    for (auto& arguments : decl.arguments) arguments.before_parse(args);
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    try {
        decl.app.parse(std::move(args));
    } catch (const CLI::CallForHelp&) {
        return std::unexpected(ParseExit{0, decl.help_of(decl.chosen_or_app()), ""});
    } catch (const CLI::CallForVersion& version) {
        return std::unexpected(ParseExit{0, std::string(version.what()) + "\n", ""});
    } catch (const CLI::ParseError& error) {
        return std::unexpected(decl.usage_error(error.what(), decl.chosen_or_app()));
    }

    const std::size_t which = *decl.chosen();
    if (which >= decl.commands.size()) return std::unexpected(ParseExit{0, decl.app.help(), ""});
    decl.arguments[which].finish();
    return std::move(decl.commands[which]);
}

}  // namespace app
