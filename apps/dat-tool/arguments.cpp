/*
 * Declares typed arguments on one CLI11 subcommand and carries the parsed strings into the
 * command's own members. Where the target type differs from what CLI11 fills (paths, optionals,
 * flattened lists), a method binds the option to a heap buffer and queues a finisher that copies
 * the buffer into the caller's reference. The call order is fixed: before_parse runs the preparers
 * over the raw arguments, CLI11 parses, the subcommand's callback runs the cross-option checks,
 * and finish is then called once to set the values. Every referenced target must outlive that
 * finish call.
 */
#include "arguments.hpp"

#include <CLI/CLI.hpp>

#include "dattool/common/utf8.hpp"
#include "dattool/dat/archive/zstd_frames.hpp"

namespace app {
namespace {

// Built once as a function-local static and shared by every path option. Only the empty string
// fails; any other bytes pass unchanged, because paths are kept as raw bytes. An empty return
// string means success, as CLI11 validators expect.
const CLI::Validator& non_empty_path() {
    static const CLI::Validator v(
        [](std::string& value) { return value.empty() ? std::string("a non-empty path is required") : std::string(); },
        "", "NONEMPTY");
    return v;
}

// Shared by every text option; a value is rejected exactly when common::is_valid_utf8 refuses it.
const CLI::Validator& utf8_text() {
    static const CLI::Validator v(
        [](std::string& value) {
            return common::is_valid_utf8(value) ? std::string() : std::string("invalid UTF-8 was detected");
        },
        "", "UTF8");
    return v;
}

// Every comma-separated piece of an occurrence must pass `accepts`.
CLI::Validator each_piece(std::function<bool(const std::string&)> accepts, std::string what) {
    return CLI::Validator(
        [accepts = std::move(accepts), what = std::move(what)](std::string& value) {
            // Splits the occurrence the way split_commas does, so "a,,b" also tests an empty
            // middle piece; the first piece that is refused names the error.
            for (const auto& piece : split_commas(value)) {
                if (!accepts(piece)) return "'" + piece + "' is not " + what;
            }
            return std::string();
        },
        "", "LIST");
}

// A whole number from `low` to `high`.
CLI::Validator whole_number(unsigned low, unsigned high) {
    return CLI::Validator(
        [low, high](std::string& value) {
            unsigned long long n = 0;
            // The ten-digit limit keeps stoull within range and rejects signs, spaces and empty
            // text before any conversion. For example, "0022" is read as 22, and "12345678901"
            // fails on its length alone.
            const bool digits = !value.empty() && value.size() <= 10 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            if (digits) n = std::stoull(value);
            // n is 64-bit, so a ten-digit value above high, even one past the range of unsigned,
            // fails here instead of wrapping.
            if (!digits || n < low || n > high) {
                return "'" + value + "' is not a whole number from " + std::to_string(low) + " to " +
                       std::to_string(high);
            }
            return std::string();
        },
        "", "NUMBER");
}

}  // namespace

// Keeps empty pieces: "" gives one empty piece and "a,," gives "a", "", "". On the last piece find
// returns npos, so comma - start wraps to a huge count and substr takes the rest; "a,b" pushes
// "a", moves start to 2, then pushes "b".
std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

Arguments& Arguments::path(std::filesystem::path& value, const char* name, const char* help) {
    // The buffer stays at one heap address, kept alive by the finisher, so CLI11's reference to it
    // stays valid even if this object and finishers_ are moved.
    auto raw = std::make_shared<std::string>();
    sub_.add_option(name, *raw, help)->required()->type_name("")->check(non_empty_path());
    finishers_.push_back([raw, &value] { value = std::filesystem::path(*raw); });
    return *this;
}

Arguments& Arguments::paths(std::vector<std::filesystem::path>& values, const char* name, const char* help) {
    auto raw = std::make_shared<std::vector<std::string>>();
    sub_.add_option(name, *raw, help)->required()->type_name("")->check(non_empty_path());
    // required on a vector makes CLI11 demand at least one value; assign turns each string into a
    // path.
    finishers_.push_back([raw, &values] { values.assign(raw->begin(), raw->end()); });
    return *this;
}

Arguments& Arguments::paths_then_path(std::vector<std::filesystem::path>& values, const char* name, const char* help,
                                      std::filesystem::path& last, const char* last_name, const char* last_help) {
    // CLI11 hands every positional to the list (declared first), even with
    // options after the last one; the list's callback, which runs before
    // the required check, passes its last value on.
    auto raw = std::make_shared<std::vector<std::string>>();
    auto raw_last = std::make_shared<std::string>();
    // The list's callback needs the second option, which does not exist yet; this slot is filled
    // right after the last option is added, before any parse can call the callback.
    auto last_option = std::make_shared<CLI::Option*>(nullptr);
    sub_.add_option_function<std::vector<std::string>>(
            name,
            [raw, last_option](const std::vector<std::string>& given) {
                *raw = given;
                // With a single value nothing is handed on, so the last option keeps no result and
                // its required check fails. For example, "a b c" leaves a and b in the list and
                // hands c to the last option.
                if (raw->size() < 2) return;
                (*last_option)->add_result(raw->back());
                raw->pop_back();
            },
            help)
        ->required()
        ->type_name("")
        ->check(non_empty_path());
    *last_option = sub_.add_option(last_name, *raw_last, last_help)->required()->type_name("")->check(non_empty_path());
    // Runs only at finish, after the callback has split the values between the two buffers.
    finishers_.push_back([raw, raw_last, &values, &last] {
        values.assign(raw->begin(), raw->end());
        last = std::filesystem::path(*raw_last);
    });
    return *this;
}

// Binds straight to value, since a string needs no conversion and no finisher.
Arguments& Arguments::text(std::string& value, const char* name) {
    sub_.add_option(name, value)->required()->type_name("")->check(utf8_text());
    return *this;
}

// Further ids sit in a positional that help and the usage line leave out
// (Formatter in command_line.cpp).
Arguments& Arguments::ids(std::vector<std::string>& values, const char* name, std::vector<std::string> instead) {
    auto first = std::make_shared<std::string>();
    auto more = std::make_shared<std::vector<std::string>>();
    auto* id = sub_.add_option(name, *first)->required()->type_name("")->check(utf8_text());
    auto* rest = sub_.add_option(kMoreIds, *more)->type_name("")->check(utf8_text());
    preparers_.push_back([id, instead](const std::vector<std::string>& args) {
        for (const auto& arg : args) {
            if (arg == "--") break;
            for (const auto& option : instead) {
                if (arg == option || arg.starts_with(option + "=")) id->required(false);
            }
        }
    });
    install_checks();
    checks_->push_back([&sub = sub_, id, instead] {
        for (const auto& option : instead) {
            if (id->count() > 0 && sub.get_option(option)->count() > 0) throw CLI::ExcludesError(option, id->get_name());
        }
    });
    finishers_.push_back([id, rest, first, more, &values] {
        values.clear();
        if (id->count() > 0) values.push_back(*first);
        if (rest->count() > 0) values.insert(values.end(), more->begin(), more->end());
    });
    return *this;
}

Arguments& Arguments::excludes(const char* one, const char* other) {
    install_checks();
    // Both names must be declared options of this subcommand by the time the check runs.
    checks_->push_back([&sub = sub_, one, other] {
        if (sub.get_option(one)->count() > 0 && sub.get_option(other)->count() > 0) {
            throw CLI::ExcludesError(one, other);
        }
    });
    return *this;
}

Arguments& Arguments::texts(std::vector<std::string>& values, const char* name, const char* help) {
    sub_.add_option(name, values, help)->required()->type_name("")->check(utf8_text());
    return *this;
}

Arguments& Arguments::namespace_label(std::optional<std::string>& value, const char* help) {
    return option(value, "--namespace", "NAMESPACE", help);
}

Arguments& Arguments::output(std::optional<std::filesystem::path>& value, const char* help) {
    return path_option(value, "-o,--output", "OUT", help);
}

Arguments& Arguments::path_option(std::optional<std::filesystem::path>& value, const char* names,
                                  const char* value_name, const char* help) {
    auto raw = std::make_shared<std::string>();
    // MultiOptionPolicy::Throw makes a second occurrence a parse error.
    auto* option = sub_.add_option(names, *raw, help)
                       ->type_name(value_name)
                       ->check(non_empty_path())
                       ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    // The optional is set only when the option was counted, so an absent option leaves it
    // untouched.
    finishers_.push_back([option, raw, &value] {
        if (option->count() > 0) value = std::filesystem::path(*raw);
    });
    return *this;
}

Arguments& Arguments::required_output(std::filesystem::path& value, const char* help) {
    auto raw = std::make_shared<std::string>();
    // Unlike output, absence is a parse error, so the finisher can copy the buffer
    // unconditionally.
    sub_.add_option("-o,--output", *raw, help)
        ->required()
        ->type_name("OUTPUT")
        ->check(non_empty_path())
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    finishers_.push_back([raw, &value] { value = std::filesystem::path(*raw); });
    return *this;
}

Arguments& Arguments::option(std::optional<std::string>& value, const char* names, const char* value_name,
                             const char* help) {
    auto raw = std::make_shared<std::string>();
    auto* option = sub_.add_option(names, *raw, help)
                       ->type_name(value_name)
                       ->check(utf8_text())
                       ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    // Checking count keeps an absent option apart from one given with an empty value, such as
    // "--namespace=".
    finishers_.push_back([option, raw, &value] {
        if (option->count() > 0) value = *raw;
    });
    return *this;
}

Arguments& Arguments::repeated(std::vector<std::string>& values, const char* names, const char* value_name,
                               const char* help) {
    // allow_extra_args(false) limits each occurrence to one value, so in "--x a b" the b is left
    // for the positionals; TakeAll keeps every occurrence in order.
    sub_.add_option(names, values, help)
        ->type_name(value_name)
        ->check(utf8_text())
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return *this;
}

Arguments& Arguments::flag(bool& value, const char* names, const char* help) {
    sub_.add_flag(names, value, help);
    return *this;
}

Arguments& Arguments::number(std::optional<unsigned>& value, const char* names, const char* value_name,
                             const char* help, unsigned low, unsigned high) {
    // Starts at low, but the buffer is copied only when the option was given.
    auto raw = std::make_shared<unsigned>(low);
    auto* option = sub_.add_option(names, *raw, help)
                       ->type_name(value_name)
                       ->check(whole_number(low, high))
                       ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    finishers_.push_back([option, raw, &value] {
        if (option->count() > 0) value = *raw;
    });
    return *this;
}

Arguments& Arguments::compression_level(std::optional<unsigned>& level, bool& ultra) {
    // The validator already accepts ultra levels; the callback below narrows that range when
    // --ultra is absent.
    number(level, "--level", "N",
           "zstd level of the frames, 1 to 19, or 20 to 22 with --ultra; implies compression (default: 3)", 1,
           dat::kMaxUltraCompressionLevel);
    flag(ultra, "--ultra", "Allow --level 20 to 22, which need much more memory to write and read");
    // Checked once the whole command line is read: --ultra may come after.
    sub_.parse_complete_callback([&sub = sub_] {
        const auto* given = sub.get_option("--level");
        if (given->count() == 0 || sub.get_option("--ultra")->count() > 0) return;
        // as<unsigned> converts the stored result again. A level that passed the range check but
        // lies above kMaxCompressionLevel is rejected unless --ultra was counted.
        if (given->as<unsigned>() > dat::kMaxCompressionLevel) {
            throw CLI::ValidationError("--level", "levels above 19 need --ultra");
        }
    });
    return *this;
}

Arguments& Arguments::list(std::vector<std::string>& items, const char* name, const char* value_name,
                           const char* help, std::function<bool(const std::string&)> accepts, std::string what,
                           std::string listing) {
    auto raw = std::make_shared<std::vector<std::string>>();
    // The value listing is appended to the help type name, and each occurrence is validated piece
    // by piece.
    sub_.add_option(name, *raw, help)
        ->type_name(std::string(value_name) + listing)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(each_piece(std::move(accepts), std::move(what)));
    // Flattens every occurrence in order, so "--x a,b --x a" yields a, b, a, duplicates included.
    finishers_.push_back([raw, &items] {
        items.clear();
        for (const auto& occurrence : *raw) {
            for (auto& piece : split_commas(occurrence)) items.push_back(std::move(piece));
        }
    });
    return *this;
}

Arguments& Arguments::choice(std::string& value, const char* name, const char* value_name, const char* help,
                             std::vector<std::string> names, const char* default_value) {
    // IsMember refuses anything outside names, and default_val supplies the value when the option
    // is absent.
    sub_.add_option(name, value, help)
        ->type_name(value_name)
        ->check(CLI::IsMember(std::move(names)))
        ->default_val(default_value)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    return *this;
}

void Arguments::install_checks() {
    // A non-empty list means the callback is already installed. Callers push their check right
    // after this call, so the list is empty only before the first check.
    if (!checks_->empty()) return;
    // Once per command; the checks run in the order declared. The callback
    // shares the list, not this object, which may move.
    sub_.callback([checks = checks_] {
        for (const auto& check : *checks) check();
    });
}

void Arguments::before_parse(const std::vector<std::string>& args) {
    // Must run before CLI11 parses, because the preparers change which options are required.
    for (const auto& prepare : preparers_) prepare(args);
}

void Arguments::finish() {
    // Each finisher reads its buffer and counts, so this is valid only after a parse that did not
    // throw.
    for (const auto& finisher : finishers_) finisher();
}

}  // namespace app
