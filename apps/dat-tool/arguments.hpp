#pragma once
// What a command declares about its arguments, in the command line's own
// terms: paths, ids, namespace and output options, flags, lists of names.
// The parser behind it (CLI11) stays in arguments.cpp and command_line.cpp,
// so command files never see it. Values land in the command's members;
// optional ones are set only when given.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace app {

inline constexpr const char* kPathHelp = "Path to the DAT or ZRA file";
inline constexpr const char* kPathsHelp = "Paths to DAT or ZRA files (one or more)";
inline constexpr const char* kNamespaceHelp = "Namespace label for multi-namespace ZRA archives";
inline constexpr const char* kJsonHelp = "Print the report as one JSON document instead of text";

class Arguments {
public:
    explicit Arguments(CLI::App& sub) : sub_(sub) {}

    // A required positional path (raw bytes, not empty).
    Arguments& path(std::filesystem::path& value, const char* name = "PATH", const char* help = kPathHelp);
    // One or more positional paths, as many as are given.
    Arguments& paths(std::vector<std::filesystem::path>& values, const char* name, const char* help);
    // One or more positional paths and then one more, `last` ("SOURCE...
    // TARGET"): the last path given goes to `last` wherever options stand.
    Arguments& paths_then_path(std::vector<std::filesystem::path>& values, const char* name, const char* help,
                               std::filesystem::path& last, const char* last_name, const char* last_help);
    // A required positional text (valid UTF-8), such as an id.
    Arguments& text(std::string& value, const char* name);
    // The one required positional id of export and extract as help and usage
    // have always shown it, taking further ids after it unshown; the options
    // `instead` (names as declared, "--all") stand in for ids: with one of
    // them no id may be given, without them one is required.
    Arguments& ids(std::vector<std::string>& values, const char* name, std::vector<std::string> instead);
    // Options that cannot be given together (names as declared), checked
    // once the command line is read, leaving their help lines as they are.
    Arguments& excludes(const char* one, const char* other);
    // One or more positional texts (valid UTF-8), such as ids.
    Arguments& texts(std::vector<std::string>& values, const char* name, const char* help);
    // --namespace NAMESPACE.
    Arguments& namespace_label(std::optional<std::string>& value, const char* help = kNamespaceHelp);
    // -o/--output OUT.
    Arguments& output(std::optional<std::filesystem::path>& value, const char* help = "");
    // An option with one path value (raw bytes, not empty), given at most once.
    Arguments& path_option(std::optional<std::filesystem::path>& value, const char* names, const char* value_name,
                           const char* help);
    // -o/--output OUTPUT, required.
    Arguments& required_output(std::filesystem::path& value, const char* help);
    // An option with one text value (valid UTF-8), given at most once.
    Arguments& option(std::optional<std::string>& value, const char* names, const char* value_name,
                      const char* help);
    // An option that may be given many times, each value kept in order.
    Arguments& repeated(std::vector<std::string>& values, const char* names, const char* value_name,
                        const char* help);
    // A flag: true when given; it takes no value.
    Arguments& flag(bool& value, const char* names, const char* help);
    // --json: the report as JSON instead of text.
    Arguments& json(bool& value, const char* help = kJsonHelp) { return flag(value, "--json", help); }
    // --decoded-sizes: the JSON documents' "decoded_size" of LRS-compressed
    // DAT files, read from their streams.
    Arguments& decoded_sizes(bool& value) {
        return flag(value, "--decoded-sizes",
                    "With --json, read the decoded size of LRS-compressed DAT files from their data "
                    "(null otherwise)");
    }
    // --jobs N: a whole number from 1 to 1024.
    Arguments& jobs(std::optional<unsigned>& value, const char* help) {
        return number(value, "-j,--jobs", "N", help, 1, 1024);
    }
    // --level N (1 to 22) and --ultra, which levels above 19 need, as zstd's
    // own command line asks.
    Arguments& compression_level(std::optional<unsigned>& level, bool& ultra);
    // An option with one whole number from `low` to `high`, given at most once.
    Arguments& number(std::optional<unsigned>& value, const char* names, const char* value_name, const char* help,
                      unsigned low, unsigned high);

    // A list option: any number of occurrences, each holding one or more
    // comma-separated items that `accepts` must take; all items are kept in
    // order, repetitions included. `listing` follows the value name in help.
    Arguments& list(std::vector<std::string>& items, const char* name, const char* value_name, const char* help,
                    std::function<bool(const std::string&)> accepts, std::string what, std::string listing = "");
    // A one-value option that must be one of `names`, with a default.
    Arguments& choice(std::string& value, const char* name, const char* value_name, const char* help,
                      std::vector<std::string> names, const char* default_value);

    // Called with the arguments before they are parsed: an id is required
    // only where no option stands in for it.
    void before_parse(const std::vector<std::string>& args);
    // Sets the optional values from what was given; called once after parsing.
    void finish();

    // The name of the positional that takes ids after the first.
    static constexpr const char* kMoreIds = "MORE_IDS";

private:
    void install_checks();

    CLI::App& sub_;
    std::vector<std::function<void()>> finishers_;
    std::vector<std::function<void(const std::vector<std::string>&)>> preparers_;
    // Run after parsing, as CLI11's requirements are; shared with the
    // command's callback.
    std::shared_ptr<std::vector<std::function<void()>>> checks_ = std::make_shared<std::vector<std::function<void()>>>();
};

// Every comma-separated piece of `text` ("a,,b" has three).
std::vector<std::string> split_commas(const std::string& text);

// "{a,b,c}" with a leading colon, as help lists accepted values.
template <std::size_t N>
std::string values_listing(const std::array<std::string_view, N>& names) {
    std::string listing;
    for (auto name : names) listing += (listing.empty() ? ":{" : ",") + std::string(name);
    return listing + "}";
}

}  // namespace app
