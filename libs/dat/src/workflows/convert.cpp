/*
 * Plans and writes a new archive from one or more inputs, each a container or a folder of loose
 * files. ConvertPlan lists every input's entries into compact records without their bytes,
 * numbering labels as they are met; make then sorts labels by their bytes, renumbers each record
 * by rank, orders records by label rank and id, and refuses repeated keys. The plan then serves
 * write_archive as its ArchiveSources, which reads each file back by index from its input.
 */
#include "dattool/dat/workflows/convert.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include <fmt/format.h>

#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/container_path.hpp"
#include "dattool/dat/output.hpp"
#include "dattool/dat/namespace_numbers.hpp"

namespace dat {
namespace {

// One file to convert: what its index record needs and where to read it,
// about as compact as that record. Never the file's bytes.
struct PlannedFile {
    std::uint32_t ns = 0;  // number of its label; after sorting, the rank of its bytes
    std::uint32_t id = 0;
    std::uint32_t type = 0;
    // Index into the inputs span, used by read to find where the file lives.
    std::uint32_t input = 0;
    // For a container, the stored entry's offset; for a folder, the file's place in its listing.
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t stored_size = 0;
    // Flags, stored size and the three booleans come only from container entries; folder files
    // leave them at their defaults.
    std::uint32_t flags = 0;
    bool compressed = false;
    bool lrs = false;
    bool pruned = false;
};

// The labels met so far, each with its number.
class LabelNumbers {
public:
    // A label met for the first time must be fit for a new archive.
    Expected<std::uint32_t> number_of(const ResourceNamespace& ns) {
        // A number equal to the count of labels kept means this label was not met before, so it is
        // checked and recorded.
        const std::uint32_t number = numbers_.number_of(ns);
        if (number == labels_.size()) {
            if (auto plain = refuse_control_characters(ns.as_str()); !plain) return fail(plain.error());
            labels_.push_back(ns);
        }
        return number;
    }

    // Sorts the labels by their bytes; returns each old number's new one.
    std::vector<std::uint32_t> sort() {
        // Example: labels b, a, c give order 1, 0, 2, so rank is 1, 0, 2 (old 0 becomes 1, old 1
        // becomes 0) and labels_ becomes a, b, c.
        std::vector<std::uint32_t> order(labels_.size());
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return labels_[a] < labels_[b]; });
        std::vector<std::uint32_t> rank(labels_.size());
        std::vector<ResourceNamespace> sorted;
        for (std::uint32_t r = 0; r < order.size(); ++r) {
            rank[order[r]] = r;
            sorted.push_back(labels_[order[r]]);
        }
        labels_ = std::move(sorted);
        return rank;
    }

    // Once sort has run, number must be a rank, since labels_ then holds the sorted order.
    std::string_view label(std::uint32_t number) const { return labels_[number].as_str(); }

private:
    std::vector<ResourceNamespace> labels_;
    NamespaceNumbers numbers_;
};

class ConvertPlan final : public ArchiveSources {
public:
    explicit ConvertPlan(std::span<const ConvertInput> inputs) : inputs_(inputs) {}

    // Lists every input's entries, then sorts them into archive order.
    JobResult<void> make() {
        // Each count is bounded by its file's size (a directory held in
        // memory, or index records that fit in the archive).
        std::uint64_t total = 0;
        for (const auto& input : inputs_) total += input.folder ? input.folder->files.size() : input.container->file_count();
        // Reserves only when the total fits the vector; otherwise it grows as records are pushed.
        if (total <= files_.max_size()) files_.reserve(static_cast<std::size_t>(total));
        for (std::uint32_t input = 0; input < inputs_.size(); ++input) {
            if (auto listed = list(input); !listed) return listed;
        }
        const auto rank = labels_.sort();
        // Records carry first-meeting numbers until this remap to ranks; the sort below orders by
        // those ranks.
        for (auto& file : files_) file.ns = rank[file.ns];
        // Equal keys are refused below, so an unstable sort gives the same
        // order, without a buffer as large as the plan.
        std::sort(files_.begin(), files_.end(), [](const PlannedFile& a, const PlannedFile& b) {
            return a.ns != b.ns ? a.ns < b.ns : a.id < b.id;
        });
        // After sorting, equal keys sit side by side, so one pass finds the first repeat.
        const auto repeated = std::adjacent_find(
            files_.begin(), files_.end(), [](const auto& a, const auto& b) { return a.ns == b.ns && a.id == b.id; });
        if (repeated != files_.end()) {
            return job_failure(
                DatError::duplicate_namespaced_id(std::string(labels_.label(repeated->ns)), repeated->id));
        }
        // The archive's index must be able to count every planned file.
        if (auto fits = zra_entry_count_fits(files_.size()); !fits) return job_failure(fits.error());
        return {};
    }

    std::size_t size() const override { return files_.size(); }

    ArchiveResource resource(std::size_t index) const override {
        const PlannedFile& file = files_[index];
        return {labels_.label(file.ns), file.id, file.type, file.pruned};
    }

    // The decoded size, used by write_archive to weigh batches and reads in flight.
    std::uint64_t weight(std::size_t index) const override { return files_[index].size; }

    JobResult<Bytes> read(std::size_t index) const override {
        const PlannedFile& file = files_[index];
        const ConvertInput& input = inputs_[file.input];
        if (input.folder) {
            // A folder file's offset is its index in the listing, so it is read from there.
            auto bytes = read_listed_file(input.folder->files[file.offset].file);
            if (!bytes) return job_failure(bytes.error(), could_not_read(file));
            return std::move(*bytes);
        }
        // The entry is rebuilt from the fields the plan kept.
        ContainerEntry entry;
        entry.id = file.id;
        entry.type = file.type;
        entry.size = file.size;
        entry.stored_size = file.stored_size;
        entry.offset = file.offset;
        entry.flags = file.flags;
        entry.compressed = file.compressed;
        entry.lrs = file.lrs;
        auto bytes = input.container->read(entry);
        if (!bytes) return job_failure(std::move(bytes.error()), could_not_read(file));
        return std::move(*bytes);
    }

private:
    // Names the file by its label and id, and the input by its name, for a failed read.
    std::string could_not_read(const PlannedFile& file) const {
        return fmt::format("could not read {} from {}", entry_name(labels_.label(file.ns), file.id),
                           inputs_[file.input].name);
    }

    JobResult<void> list(std::uint32_t input_number) {
        const ConvertInput& input = inputs_[input_number];
        if (input.folder) return list_folder(input_number);
        const Container& container = *input.container;
        // Files that take their namespace from their container (a DAT's
        // dataset) may be given another; files that store theirs keep it.
        std::optional<ResourceNamespace> dat_namespace;
        // A namespace given for the input applies only to containers whose entries carry none of
        // their own; a bad label fails the whole conversion.
        if (!container.stores_namespaces() && input.namespace_label) {
            auto ns = ResourceNamespace::new_(*input.namespace_label);
            if (!ns) return job_failure(std::move(ns.error()), "could not convert " + input.name);
            dat_namespace = *ns;
        }
        // An error from the walk ends the listing with a failure; an empty entry marks the end of
        // the index.
        for (auto walker = container.walk(WalkChecks::Strict);;) {
            auto entry = walker.next();
            if (!entry) return job_failure(std::move(entry.error()), "could not read " + input.name);
            if (!*entry) return {};
            // The given namespace, when set, wins over the entry's own; with neither, the input
            // cannot be converted.
            const auto& ns = dat_namespace ? dat_namespace : (*entry)->ns;
            if (!ns) {
                return job_failure(DatError::invalid_namespace("the DAT's dataset has no namespace"),
                                   "could not convert " + input.name);
            }
            const ContainerEntry& e = **entry;
            auto number = labels_.number_of(*ns);
            if (!number) return job_failure(std::move(number.error()), "could not convert " + input.name);
            files_.push_back({.ns = *number,
                              .id = e.id,
                              .type = e.type,
                              .input = input_number,
                              .offset = e.offset,
                              .size = e.size,
                              .stored_size = e.stored_size,
                              .flags = e.flags,
                              .compressed = e.compressed,
                              .lrs = e.lrs,
                              .pruned = e.pruned});
        }
    }

    // A folder's files, each planned with its place in the listing as its
    // offset.
    JobResult<void> list_folder(std::uint32_t input_number) {
        const ConvertInput& input = inputs_[input_number];
        const auto& files = input.folder->files;
        for (std::size_t i = 0; i < files.size(); ++i) {
            auto number = labels_.number_of(files[i].ns);
            if (!number) return job_failure(std::move(number.error()), "could not convert " + input.name);
            files_.push_back({.ns = *number,
                              .id = files[i].file.id,
                              .type = files[i].file.type,
                              .input = input_number,
                              .offset = i,
                              .size = static_cast<std::uint32_t>(files[i].file.size)});
        }
        return {};
    }

    std::span<const ConvertInput> inputs_;
    LabelNumbers labels_;
    std::vector<PlannedFile> files_;
};

}  // namespace

JobResult<ArchiveSummary> convert(std::span<const ConvertInput> inputs, const std::filesystem::path& output,
                                  const ConvertOptions& options, const ProgressCallback& progress) {
    // Every failure before writing is framed as a failure to write the quoted output path.
    const std::string context = "could not write " + common::quoted(output);
    // The extension is checked first, so a misnamed archive is refused before any input is listed.
    if (const auto extension = path_extension(output.native()); extension && extension_is(*extension, "dat")) {
        return job_failure(IoError::other("an archive named .dat would be opened as a DAT by every command; name it "
                                          ".zra"),
                           context);
    }
    InputFiles files;
    bool folders = false;
    // Collects the identities of all inputs, each folder's files included, so an output that is
    // also an input is refused.
    for (const auto& input : inputs) {
        if (input.folder) {
            files.add(input.folder->inputs);
            folders = true;
        } else {
            files.add(input.container->identity());
        }
    }
    if (auto refused = refuse_input(output, files); !refused) return job_failure(refused.error(), context);

    ConvertPlan plan(inputs);
    // A planning failure already names its input, so it is passed on unchanged.
    if (auto made = plan.make(); !made) return std::unexpected(std::move(made.error()));
    const ArchiveJob job{.compression = options.compression,
                         // Each job holds the loose file it reads open.
                         .jobs = folders ? jobs_within_open_file_limit(options.jobs) : options.jobs,
                         .write_context = context,
                         .inputs = &files};
    // write_archive reads, encodes and places each planned file in plan order.
    return write_archive(output, plan, job, progress);
}

}  // namespace dat
