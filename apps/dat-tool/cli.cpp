/*
 * Turns the program's arguments into one Commands value for the chosen subcommand, or into a
 * ParseExit holding an exit status and two texts: help or version output in the first, usage
 * errors in the second. A Declaration builds the CLI11 app, binding each subcommand to its own
 * RawArgs slot. parse_command_line first answers "help" and unknown subcommand names, then
 * rewrites "--x=" and "-o=v" forms, then scans left to right so that the first deciding argument
 * wins, and only then hands the arguments to CLI11. build_command converts the filled slot into
 * typed arguments, turning list items into enums and numbers that the validators have already
 * accepted.
 */
#include "cli.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include <CLI/CLI.hpp>

#include "common/utf8.hpp"

namespace app {
namespace {

constexpr const char* kProgram = "dat-tool";
constexpr const char* kVersion = "ostrevan-tools 0.1.0";
constexpr const char* kPathHelp = "Path to the DAT or ZRA file";
constexpr const char* kNamespaceHelp = "Namespace label for multi-namespace ZRA archives";

// Exposes the usage line that CLI11 builds for its help pages.
class Formatter : public CLI::Formatter {
public:
    // usage_error places this line under each error message; make_usage itself is protected in
    // CLI::Formatter.
    std::string usage(const CLI::App* app, const std::string& name) const { return make_usage(app, name); }
};

// The raw values CLI11 fills in for one subcommand.
struct RawArgs {
    // Each subcommand has its own slot, so fields that a subcommand never declares stay at their
    // defaults.
    std::string path, id, namespace_label, output, input;
    std::vector<std::string> schools, categories, fields;
    // Matches the default_val given to --preset, so the enum lookup always has a name to read.
    std::string preset = "base";
    bool compress = false;
    std::string help_topic;
    // Set only where the option is declared. Null or an uncounted option means absent, which keeps
    // this apart from an empty value.
    CLI::Option* namespace_option = nullptr;
    CLI::Option* output_option = nullptr;
};

const CLI::Validator& non_empty_path() {
    static const CLI::Validator v(
        [](std::string& value) { return value.empty() ? std::string("a non-empty path is required") : std::string(); },
        "", "NONEMPTY");
    return v;
}

const CLI::Validator& utf8_text() {
    static const CLI::Validator v(
        [](std::string& value) {
            return common::is_valid_utf8(value) ? std::string() : std::string("invalid UTF-8 was detected");
        },
        "", "UTF8");
    return v;
}

// Accepts an optional leading plus and then one or more digits whose value fits in 32 bits;
// leading zeros pass.
bool is_decimal_u32(const std::string& value) {
    std::string_view digits = value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so "4294967296" fails on its last digit while "00004294967295"
        // passes. n stays below 2^32 before each multiply, so it cannot overflow 64 bits.
        if (n > UINT32_MAX) return false;
    }
    return true;
}

template <std::size_t N>
std::string values_listing(const std::array<std::string_view, N>& names) {
    std::string listing;
    // The first name opens with ":{", so {a,b} gives ":{a,b}".
    for (auto name : names) listing += (listing.empty() ? ":{" : ",") + std::string(name);
    return listing + "}";
}

template <std::size_t N>
CLI::IsMember one_of(const std::array<std::string_view, N>& names) {
    // IsMember is given owned strings built from the views.
    std::vector<std::string> values(names.begin(), names.end());
    return CLI::IsMember(values);
}

void add_path(CLI::App* sub, RawArgs& raw) {
    // An empty type_name keeps any value type out of the help line.
    sub->add_option("PATH", raw.path, kPathHelp)->required()->type_name("")->check(non_empty_path());
}

void add_id(CLI::App* sub, RawArgs& raw, const char* name) {
    sub->add_option(name, raw.id)->required()->type_name("")->check(utf8_text());
}

void add_namespace(CLI::App* sub, RawArgs& raw) {
    // Keeps the option pointer so build_command can tell an absent namespace from an empty one.
    raw.namespace_option = sub->add_option("--namespace", raw.namespace_label, kNamespaceHelp)
                               ->type_name("NAMESPACE")
                               ->check(utf8_text())
                               ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

void add_output(CLI::App* sub, RawArgs& raw, const char* help) {
    raw.output_option = sub->add_option("-o,--output", raw.output, help)
                            ->type_name("OUT")
                            ->check(non_empty_path())
                            ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        // When find returns npos, comma - start wraps, and substr then takes the rest; empty
        // pieces are kept.
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

// Every comma-separated piece of an occurrence must pass `accepts`.
CLI::Validator each_piece(std::function<bool(const std::string&)> accepts, std::string what) {
    return CLI::Validator(
        [accepts = std::move(accepts), what = std::move(what)](std::string& value) {
            for (const auto& piece : split_commas(value)) {
                if (!accepts(piece)) return "'" + piece + "' is not " + what;
            }
            return std::string();
        },
        "", "LIST");
}

template <std::size_t N>
CLI::Validator each_one_of(const std::array<std::string_view, N>& names) {
    std::string listing;
    // Builds the text for error messages, e.g. {a,b} gives "one of: a, b".
    for (auto name : names) listing += (listing.empty() ? "" : ", ") + std::string(name);
    return each_piece(
        [&names](const std::string& piece) {
            return std::find(names.begin(), names.end(), piece) != names.end();
        },
        "one of: " + listing);
}

// A list option: any number of occurrences, each one value that may hold
// several comma-separated items; all items are kept in order.
CLI::Option* add_list(CLI::App* sub, const char* name, std::vector<std::string>& values, const char* value_name,
                      const char* help, CLI::Validator check, std::string accepted) {
    // Each occurrence takes exactly one value; TakeAll keeps them all, and splitting happens later
    // in all_pieces.
    return sub->add_option(name, values, help)
        ->type_name(std::string(value_name) + accepted)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(std::move(check));
}

// A lone "-" is a value (a path or an id), not an option.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg.starts_with('-'); }

// Count sizes the subs and raw arrays, and each enumerator indexes both.
enum class Sub { Meta, List, Info, Export, SpellExport, Extract, Weenie, WeenieFind, Landblock, ZraPack, Help, Count };

struct Declaration {
    CLI::App app{"", kProgram};
    std::array<CLI::App*, static_cast<std::size_t>(Sub::Count)> subs{};
    std::array<RawArgs, static_cast<std::size_t>(Sub::Count)> raw{};
    std::shared_ptr<Formatter> formatter = std::make_shared<Formatter>();

    // Records each subcommand under its enumerator so chosen can map CLI11's parsed state back to
    // a Sub.
    CLI::App* add(Sub which, const char* name, const char* about) {
        auto* sub = app.add_subcommand(name, about);
        subs[static_cast<std::size_t>(which)] = sub;
        return sub;
    }
    RawArgs& args(Sub which) { return raw[static_cast<std::size_t>(which)]; }

    Declaration() {
        app.formatter(formatter);
        app.set_version_flag("-V,--version", kVersion);
        // Exactly one subcommand is required, so a parse that succeeds always leaves chosen with a
        // value.
        app.require_subcommand(1);

        add_path(add(Sub::Meta, "meta", "List meta info about the ZRA/DAT file itself"), args(Sub::Meta));
        add_path(add(Sub::List, "list", "List all files in the DAT"), args(Sub::List));

        auto* info = add(Sub::Info, "info", "Get info about a specific file ID");
        add_path(info, args(Sub::Info));
        add_id(info, args(Sub::Info), "ID");
        add_namespace(info, args(Sub::Info));

        auto* exp = add(Sub::Export, "export", "Export a file to disk");
        add_path(exp, args(Sub::Export));
        add_id(exp, args(Sub::Export), "ID");
        add_namespace(exp, args(Sub::Export));
        add_output(exp, args(Sub::Export), "");

        auto* spells = add(Sub::SpellExport, "spell-export", "Export the spell table to JSON");
        auto& sr = args(Sub::SpellExport);
        add_path(spells, sr);
        add_namespace(spells, sr);
        add_list(spells, "--schools", sr.schools, "SCHOOLS", "Spell schools to include in the export",
                 each_one_of(tools::kSpellSchoolNames), values_listing(tools::kSpellSchoolNames));
        add_list(spells, "--categories", sr.categories, "CATEGORIES", "Spell category IDs to include in the export",
                 each_piece(is_decimal_u32, "a decimal number from 0 to 4294967295"), "");
        add_list(spells, "--fields", sr.fields, "FIELDS", "Spell fields to include in the export",
                 each_one_of(tools::kSpellExportFieldNames), values_listing(tools::kSpellExportFieldNames));
        spells->add_option("--preset", sr.preset, "Field preset to use when no explicit fields are provided")
            ->type_name("PRESET")
            ->check(one_of(tools::kSpellExportPresetNames))
            ->default_val("base")
            ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        add_output(spells, sr, "Output JSON file; prints to stdout when omitted");

        auto* extract = add(Sub::Extract, "extract", "Extract a file to its native format if possible");
        add_path(extract, args(Sub::Extract));
        add_id(extract, args(Sub::Extract), "ID");
        add_namespace(extract, args(Sub::Extract));
        add_output(extract, args(Sub::Extract), "");

        auto* weenie = add(Sub::Weenie, "weenie", "Inspect a Weenie template");
        add_path(weenie, args(Sub::Weenie));
        add_id(weenie, args(Sub::Weenie), "ID");
        add_namespace(weenie, args(Sub::Weenie));

        auto* find = add(Sub::WeenieFind, "weenie-find", "Scan table records for a WCID-based Weenie entry");
        add_path(find, args(Sub::WeenieFind));
        add_id(find, args(Sub::WeenieFind), "WCID");

        auto* landblock = add(Sub::Landblock, "landblock", "Inspect a Landblock");
        add_path(landblock, args(Sub::Landblock));
        add_id(landblock, args(Sub::Landblock), "ID");
        add_namespace(landblock, args(Sub::Landblock));

        auto* pack = add(Sub::ZraPack, "zra-pack", "Pack a directory into an ZRA archive");
        auto& pr = args(Sub::ZraPack);
        pack->add_option("INPUT", pr.input, "Input directory containing files named [ID].[TYPE] (hex)")
            ->required()
            ->type_name("")
            ->check(non_empty_path());
        pack->add_option("OUTPUT", pr.output, "Output ZRA file")->required()->type_name("")->check(non_empty_path());
        pack->add_flag("-c,--compress", pr.compress, "Enable compression");

        auto* help = add(Sub::Help, "help", "Print this message or the help of the given subcommand(s)");
        help->add_option("COMMAND", args(Sub::Help).help_topic)->type_name("");
    }

    // The subcommand named on the command line, if parsing got that far.
    std::optional<Sub> chosen() const {
        for (std::size_t i = 0; i < subs.size(); ++i) {
            // parsed() is true for the subcommand CLI11 reached; if the error came before any
            // subcommand, none is.
            if (subs[i] != nullptr && subs[i]->parsed()) return static_cast<Sub>(i);
        }
        return std::nullopt;
    }

    const CLI::App* find_sub(std::string_view name) const {
        for (const auto* sub : subs) {
            // Every slot is filled by the constructor, so no null is dereferenced. Any word that
            // is not a subcommand name, such as a path typed first, gives null.
            if (sub->get_name() == name) return sub;
        }
        return nullptr;
    }

    // "help [COMMAND]" and an unknown subcommand name are answered before
    // CLI11 sees the arguments.
    std::optional<ParseExit> help_or_unknown(int argc, const char* const* argv) const {
        // argv[1] exists because parse_command_line has already returned for argc <= 1.
        const std::string_view first = argv[1];
        // Arguments that start with an option are left to scan_in_order.
        if (first.starts_with('-')) return std::nullopt;
        if (first == "help") {
            if (argc == 2) return ParseExit{0, app.help(), ""};
            if (std::string_view(argv[2]) == "-h" || std::string_view(argv[2]) == "--help") {
                return ParseExit{0, help_of(find_sub("help")), ""};
            }
            // "help info extra" is a usage error reported against the help subcommand.
            if (argc > 3) return usage_error(std::string("unexpected argument '") + argv[3] + "'", find_sub("help"));
            // "help meta" prints meta's help; "help help" is answered just below with the same
            // page as "help -h".
            if (const auto* sub = find_sub(argv[2]); sub != nullptr && sub->get_name() != "help") {
                return ParseExit{0, help_of(sub), ""};
            }
            if (std::string_view(argv[2]) == "help") return ParseExit{0, help_of(find_sub("help")), ""};
            return usage_error(std::string("unrecognized subcommand '") + argv[2] + "'", &app);
        }
        // An unknown first word, such as a misspelled subcommand, is reported before CLI11 would
        // complain about it differently.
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
            // The program level takes no values, so anything after "--" there is an error; under a
            // subcommand, CLI11 handles the rest.
            if (arg == "--") {
                // Past it everything is a value, and the program itself takes none.
                if (level == &app && i + 1 < args.size()) {
                    return usage_error("unexpected argument '" + args[i + 1] + "' found", &app);
                }
                return std::nullopt;
            }
            // The page shown depends on how far the scan has got: the program's help before the
            // subcommand name, the subcommand's help after it.
            if (arg == "-h" || arg == "--help") return ParseExit{0, help_of(level), ""};
            if (level == &app) {
                if (arg == "-V" || arg == "--version") return ParseExit{0, std::string(kVersion) + "\n", ""};
                if (arg.starts_with("--version=")) {
                    return usage_error("unexpected value '" + arg.substr(10) + "' for '--version' found", &app);
                }
                if (looks_like_option(arg)) return usage_error("unexpected argument '" + arg + "' found", &app);
                // A word that names no subcommand, such as a lone "-", is left for CLI11 to
                // report.
                level = find_sub(arg);
                if (level == nullptr) return std::nullopt;
                continue;
            }
            if (!looks_like_option(arg)) {
                // For example, meta declares one positional, so "meta a b" fails at b.
                if (++positionals > positional_count(level)) {
                    return usage_error("unexpected argument '" + arg + "' found", level);
                }
                continue;
            }
            const bool is_long = arg.starts_with("--");
            // Long options are looked up without any "=value" part, and short ones by their first
            // two characters, so "-ofile" finds -o.
            const CLI::Option* option = level->get_option_no_throw(is_long ? arg.substr(0, arg.find('=')) : arg.substr(0, 2));
            if (option == nullptr) return usage_error("unexpected argument '" + arg + "' found", level);
            const bool value_attached = is_long ? arg.find('=') != std::string::npos : arg.size() > 2;
            // A flag takes no value: "--compress=false" must not turn it off.
            if (is_long && value_attached && option->get_expected_min() == 0) {
                const std::size_t eq = arg.find('=');
                return usage_error("unexpected value '" + arg.substr(eq + 1) + "' for '" + arg.substr(0, eq) + "' found",
                                   level);
            }
            // An option that needs a value consumes the next argument unexamined, so "-o -h" takes
            // -h as the output path instead of asking for help.
            if (option->get_expected_min() > 0 && !value_attached) ++i;  // its value, whatever it looks like
        }
        return std::nullopt;
    }

    static std::size_t positional_count(const CLI::App* sub) {
        // Counts positional options, not values; every positional declared here takes one value.
        const auto positionals = sub->get_options([](const CLI::Option* o) { return o->get_positional(); });
        return positionals.size();
    }

    // Subcommand help is given the program name as a prefix so that its title and usage show the
    // full command.
    std::string help_of(const CLI::App* sub) const { return sub == &app ? app.help() : sub->help(kProgram); }

    ParseExit usage_error(const std::string& message, const CLI::App* context) const {
        const std::string name = context == &app ? kProgram : std::string(kProgram) + " " + context->get_name();
        // Status 2, with the message, the context's usage line and a hint; for export the usage
        // line is built for "dat-tool export".
        return {2, "",
                "error: " + message + "\n\n" + formatter->usage(context, name) +
                    "\nFor more information, try '--help'.\n"};
    }
};

std::optional<std::string> optional_value(const CLI::Option* option, const std::string& value) {
    // Thanks to normalized_arguments, "--namespace=" counts as given with an empty value, so this
    // returns "" and not nullopt.
    if (option == nullptr || option->count() == 0) return std::nullopt;
    return value;
}

std::optional<std::filesystem::path> optional_path(const CLI::Option* option, const std::string& value) {
    if (option == nullptr || option->count() == 0) return std::nullopt;
    return std::filesystem::path(value);
}

std::vector<std::string> all_pieces(const std::vector<std::string>& occurrences) {
    std::vector<std::string> pieces;
    // Flattens every occurrence in order, e.g. {"a,b","c"} gives a, b, c.
    for (const auto& occurrence : occurrences) {
        for (auto& piece : split_commas(occurrence)) pieces.push_back(std::move(piece));
    }
    return pieces;
}

template <class Enum, std::size_t N>
std::vector<Enum> enums_from(const std::array<std::string_view, N>& names, const std::vector<std::string>& values) {
    std::vector<Enum> out;
    // The lookup is dereferenced unchecked, relying on each_one_of having accepted every piece
    // against the same names array.
    for (const auto& value : all_pieces(values)) out.push_back(*tools::enum_from_name<Enum>(names, value));
    return out;
}

Commands build_command(Sub which, const RawArgs& r) {
    const auto ns = optional_value(r.namespace_option, r.namespace_label);
    const auto out = optional_path(r.output_option, r.output);
    switch (which) {
        case Sub::Meta: return MetaArgs{r.path};
        case Sub::List: return ListArgs{r.path};
        case Sub::Info: return InfoArgs{r.path, r.id, ns};
        case Sub::Export: return ExportArgs{r.path, r.id, ns, out};
        case Sub::SpellExport: {
            SpellExportArgs args{r.path, ns, {}, {}, {}, tools::SpellExportPreset::Base, out};
            args.schools = enums_from<tools::SpellSchool>(tools::kSpellSchoolNames, r.schools);
            args.fields = enums_from<tools::SpellExportField>(tools::kSpellExportFieldNames, r.fields);
            args.preset = *tools::enum_from_name<tools::SpellExportPreset>(tools::kSpellExportPresetNames, r.preset);
            for (const auto& c : all_pieces(r.categories)) {
                // is_decimal_u32 allowed a leading plus, so it is stripped before stoull; the
                // remaining digits are known to fit in 32 bits, so the cast keeps the value.
                const std::string_view digits = c.starts_with('+') ? std::string_view(c).substr(1) : c;
                args.categories.push_back(static_cast<std::uint32_t>(std::stoull(std::string(digits))));
            }
            return args;
        }
        case Sub::Extract: return ExtractArgs{r.path, r.id, ns, out};
        case Sub::Weenie: return WeenieArgs{r.path, r.id, ns};
        case Sub::WeenieFind: return WeenieFindArgs{r.path, r.id};
        case Sub::Landblock: return LandblockArgs{r.path, r.id, ns};
        case Sub::ZraPack: return ZraPackArgs{r.input, r.output, r.compress};
        case Sub::Help:
        case Sub::Count: break;
    }
    return MetaArgs{r.path};
}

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
        // The "--" itself is kept for CLI11, and everything after it is copied verbatim.
        positional_only = arg == "--";
        // size > 3 leaves "--=" alone; "--namespace=" becomes "--namespace" followed by an empty
        // value.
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

}  // namespace

std::expected<Cli, ParseExit> parse_command_line(int argc, const char* const* argv) {
    Declaration decl;
    // With no arguments, the program's help is the error text, with status 2.
    if (argc <= 1) return std::unexpected(ParseExit{2, "", decl.app.help()});
    if (auto early = decl.help_or_unknown(argc, argv)) return std::unexpected(*early);

    auto args = normalized_arguments(argc, argv);
    if (auto decided = decl.scan_in_order(args)) return std::unexpected(*decided);
    // Without the reversal, CLI11 would read the arguments from last to first.
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    try {
        decl.app.parse(std::move(args));
    } catch (const CLI::CallForHelp&) {
        const auto which = decl.chosen();
        const CLI::App* context = which ? decl.subs[static_cast<std::size_t>(*which)] : &decl.app;
        return std::unexpected(ParseExit{0, decl.help_of(context), ""});
    } catch (const CLI::CallForVersion& version) {
        return std::unexpected(ParseExit{0, std::string(version.what()) + "\n", ""});
    } catch (const CLI::ParseError& error) {
        // The error is reported against the subcommand reached, so its usage line is the one
        // shown.
        const auto which = decl.chosen();
        const CLI::App* context = which ? decl.subs[static_cast<std::size_t>(*which)] : &decl.app;
        return std::unexpected(decl.usage_error(error.what(), context));
    }

    // require_subcommand(1) makes any parse without a subcommand throw, so chosen has a value
    // here.
    const Sub which = *decl.chosen();
    return Cli{build_command(which, decl.args(which))};
}

}  // namespace app
