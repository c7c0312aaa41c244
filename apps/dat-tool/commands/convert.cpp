// convert: any number of DATs and archives into one archive, streamed.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "commands/compression_options.hpp"
#include "commands/job_options.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/well_known.hpp"
#include "dattool/dat/workflows/convert.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

using Path = std::filesystem::path;

// "--namespace-for PATH=LABEL", split at the last "=" (a path may hold one).
std::expected<std::map<std::string, std::string>, Failure> namespace_choices(const std::vector<std::string>& given,
                                                                             const std::vector<Path>& inputs) {
    std::map<std::string, std::string> labels;
    for (const auto& choice : given) {
        const std::size_t equals = choice.rfind('=');
        if (equals == std::string::npos || equals == 0) {
            return std::unexpected(Failure::message(fmt::format("--namespace-for takes PATH=LABEL, not {}", choice)));
        }
        const std::string path = choice.substr(0, equals);
        if (std::none_of(inputs.begin(), inputs.end(), [&](const Path& input) { return input.native() == path; })) {
            return std::unexpected(Failure::message(fmt::format(
                "--namespace-for names {}, which is not one of the inputs", common::quoted(std::string_view(path)))));
        }
        labels[path] = choice.substr(equals + 1);
    }
    return labels;
}

// Where a DAT's files go: the label given for it, or its dataset's. An
// archive's entries store their own.
std::expected<std::optional<std::string>, Failure> dat_namespace(const dat::Container& container, const Path& path,
                                                                 const std::map<std::string, std::string>& chosen) {
    const auto given = chosen.find(path.native());
    if (container.stores_namespaces()) {
        if (given == chosen.end()) return std::nullopt;
        return std::unexpected(Failure::message(
            fmt::format("{} is an archive: its entries keep their own namespaces", common::quoted(path))));
    }
    if (given != chosen.end()) return given->second;
    if (container.dataset_namespace()) return std::nullopt;
    return std::unexpected(Failure::message(
        fmt::format("{} is a DAT of no known dataset: give its namespace with --namespace-for {}=LABEL",
                    common::quoted(path), path.native())));
}

class Convert final : public Command {
public:
    void declare(Arguments& arguments) override {
        arguments.paths(inputs_, "INPUT", "DAT or ZRA files to put into the archive")
            .required_output(output_, "Archive to write");
        compression_.declare(arguments, CompressionOptions::Checksum::Offered);
        arguments.repeated(namespace_for_, "--namespace-for", "MAPPING",
                           "PATH=LABEL: namespace LABEL for the files of the DAT at PATH (needed for a DAT of "
                           "another dataset)");
        compression_.declare_level(arguments);
        job_.declare(arguments);
    }

    CommandResult run() override {
        auto chosen = namespace_choices(namespace_for_, inputs_);
        if (!chosen) return std::unexpected(chosen.error());
        std::vector<dat::Container> containers;
        std::vector<dat::ConvertInput> inputs;
        containers.reserve(inputs_.size());
        for (const auto& path : inputs_) {
            auto container = open_named_container(path);
            if (!container) return std::unexpected(container.error());
            auto label = dat_namespace(*container, path, *chosen);
            if (!label) return std::unexpected(label.error());
            containers.push_back(std::move(*container));
            inputs.push_back({&containers.back(), common::quoted(path), std::move(*label)});
        }

        const dat::ConvertOptions options{compression_.chosen(), job_.jobs()};
        auto& report = report_output(output_);
        ProgressLine progress = ProgressLine::on_terminal(job_.quiet());
        auto converted = dat::convert(inputs, output_, options, progress.callback());
        progress.clear();
        if (!converted) return std::unexpected(job_failure(converted.error()));
        if (!job_.quiet()) {
            report.print("Converted {} files ({} bytes) into {}\n", converted->files, converted->bytes,
                         common::quoted(output_));
        }
        return {};
    }

private:
    std::vector<Path> inputs_;
    Path output_;
    CompressionOptions compression_;
    std::vector<std::string> namespace_for_;
    JobOptions job_;
};

}  // namespace

extern const CommandInfo convert_command =
    command<Convert>("convert", "Put the files of DATs and archives into one new archive");

}  // namespace app
