// convert: any number of DATs, archives and folders of loose files into one
// archive, streamed.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "commands/compression_options.hpp"
#include "commands/job_options.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/well_known.hpp"
#include "dattool/dat/workflows/convert.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

using Path = std::filesystem::path;

// A path as written, for comparing a --namespace-for PATH with an input:
// "D", "D/" and "./D" are one folder.
std::string plain_path(const Path& path) {
    std::string normal = path.lexically_normal().native();
    while (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
    return normal;
}

// A label given for the files of a folder, refused as a DAT's is when it
// cannot name a namespace of a new archive (checked before the folder is
// listed, which names it).
std::expected<dat::ResourceNamespace, Failure> new_label(std::string_view label, const Path& files) {
    const auto refused = [&](dat::DatError error) {
        return std::unexpected(Failure(std::move(error)).with_context("could not convert " + common::quoted(files)));
    };
    auto ns = dat::ResourceNamespace::new_(label);
    if (!ns) return refused(ns.error());
    if (auto plain = dat::refuse_control_characters(label); !plain) return refused(plain.error());
    return *ns;
}

// What --namespace-for names: the labels of inputs, by their paths as given,
// and those of the sub-folders of input folders, by (folder, sub-folder name).
struct NamespaceChoices {
    std::map<std::string, std::string> inputs;
    std::map<std::pair<std::string, std::string>, dat::ResourceNamespace> sub_folders;
};

// The sub-folder of an input folder that `path` names, as (folder, name).
std::optional<std::pair<std::string, std::string>> input_sub_folder(const std::string& path,
                                                                    const std::vector<Path>& inputs) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return std::nullopt;
    const Path named(plain_path(path));
    const std::string name = named.filename().native();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const std::string folder = plain_path(named.parent_path());
    for (const auto& input : inputs) {
        if (plain_path(input) == folder && std::filesystem::is_directory(input, error)) return std::pair{folder, name};
    }
    return std::nullopt;
}

// "--namespace-for PATH=LABEL", split at the last "=" (a path may hold one).
std::expected<NamespaceChoices, Failure> namespace_choices(const std::vector<std::string>& given,
                                                           const std::vector<Path>& inputs) {
    NamespaceChoices choices;
    for (const auto& choice : given) {
        const std::size_t equals = choice.rfind('=');
        if (equals == std::string::npos || equals == 0) {
            return std::unexpected(Failure::message(fmt::format("--namespace-for takes PATH=LABEL, not {}", choice)));
        }
        const std::string path = choice.substr(0, equals);
        const std::string label = choice.substr(equals + 1);
        if (std::any_of(inputs.begin(), inputs.end(), [&](const Path& input) { return input.native() == path; })) {
            choices.inputs[path] = label;
            continue;
        }
        const auto sub_folder = input_sub_folder(path, inputs);
        if (!sub_folder) {
            return std::unexpected(Failure::message(fmt::format(
                "--namespace-for names {}, which is not one of the inputs", common::quoted(std::string_view(path)))));
        }
        auto ns = new_label(label, path);
        if (!ns) return std::unexpected(ns.error());
        choices.sub_folders.insert_or_assign(*sub_folder, *ns);
    }
    return choices;
}

// A folder's loose files: its own go to the namespace given for it, else
// to zra-pack's choice for the output's name; each sub-folder holds those of
// the namespace given for it, else of the well-known label it is named
// after. Names are checked, and skipped, as zra-pack checks them.
std::expected<dat::NamespacedFolder, Failure> list_folder(const Path& folder, const NamespaceChoices& chosen,
                                                          const Path& output, Output& report) {
    const auto given = chosen.inputs.find(folder.native());
    const std::string_view label = given != chosen.inputs.end() ? given->second : dat::pack_namespace_for(output);
    auto loose = new_label(label, folder);
    if (!loose) return std::unexpected(loose.error());
    const std::string folder_key = plain_path(folder);
    dat::FolderNamespaces namespaces{
        .loose = *loose, .sub_folder = [&](const Path& sub_folder) -> dat::Expected<dat::ResourceNamespace> {
            const std::string name = sub_folder.filename().native();
            if (const auto it = chosen.sub_folders.find({folder_key, name}); it != chosen.sub_folders.end()) {
                return it->second;
            }
            if (const auto known = dat::well_known_label_of_folder(name)) return dat::ResourceNamespace::new_(*known);
            return dat::fail(dat::IoError::other(
                fmt::format("the folder {} is named after no well-known namespace: give its label with "
                            "--namespace-for {}=LABEL",
                            common::quoted(sub_folder), sub_folder.native())));
        }};
    auto listed = dat::list_namespace_folder(folder, namespaces, [&](std::string_view name) {
        report.print("Skipping {} (expected format: [ID].[TYPE] in hex)\n", name);
    });
    if (!listed) return std::unexpected(listing_failure(listed.error()));
    return std::move(*listed);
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
        arguments.paths(inputs_, "INPUT", "DAT or ZRA files, or folders of loose files, to put into the archive")
            .required_output(output_, "Archive to write");
        compression_.declare(arguments, CompressionOptions::Checksum::Offered);
        arguments.repeated(namespace_for_, "--namespace-for", "MAPPING",
                           "PATH=LABEL: namespace LABEL for the files of the DAT, folder or folder's sub-folder at "
                           "PATH (needed for a DAT of another dataset, or a sub-folder not named eor_portal or "
                           "eor_cell)");
        compression_.declare_level(arguments);
        job_.declare(arguments);
    }

    CommandResult run() override {
        auto chosen = namespace_choices(namespace_for_, inputs_);
        if (!chosen) return std::unexpected(chosen.error());
        auto& report = report_output(output_);
        // Reserved: inputs point into them.
        std::vector<dat::Container> containers;
        std::vector<dat::NamespacedFolder> folders;
        std::vector<dat::ConvertInput> inputs;
        containers.reserve(inputs_.size());
        folders.reserve(inputs_.size());
        for (const auto& path : inputs_) {
            std::error_code error;
            if (std::filesystem::is_directory(path, error)) {
                auto folder = list_folder(path, *chosen, output_, report);
                if (!folder) return std::unexpected(folder.error());
                folders.push_back(std::move(*folder));
                inputs.push_back({.name = common::quoted(path), .namespace_label = std::nullopt, .folder = &folders.back()});
                continue;
            }
            auto container = open_named_container(path);
            if (!container) return std::unexpected(container.error());
            auto label = dat_namespace(*container, path, chosen->inputs);
            if (!label) return std::unexpected(label.error());
            containers.push_back(std::move(*container));
            inputs.push_back({&containers.back(), common::quoted(path), std::move(*label)});
        }

        const dat::ConvertOptions options{compression_.chosen(), job_.jobs()};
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
    command<Convert>("convert", "Put the files of DATs, archives and folders into one new archive");

}  // namespace app
