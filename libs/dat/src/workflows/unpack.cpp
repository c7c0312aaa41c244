#include "dattool/dat/workflows/unpack.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "dattool/common/ordered_pipeline.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/native_formats.hpp"
#include "dattool/dat/output.hpp"
#include "dattool/dat/well_known.hpp"
#include "archive/fault_points.hpp"
#include "dattool/dat/entry_stream.hpp"
#include "workflows/walk_entries.hpp"

namespace dat {
namespace {

using Path = std::filesystem::path;

std::string could_not_write(const Path& path) { return "could not write " + common::quoted(path); }
std::string could_not_create(const Path& path) { return "could not create " + common::quoted(path); }

// A folder inside the output, which must be a real directory: a symbolic
// link there could lead anywhere.
JobResult<void> make_real_directory(const Path& path) {
    if (auto made = create_missing_directories(path); !made) return job_failure(made.error(), could_not_create(path));
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return job_failure(IoError::last_os_error(), could_not_create(path));
    if (!S_ISDIR(info.st_mode)) return job_failure(IoError::from_errno(ELOOP), could_not_create(path));
    remove_stale_temporaries(path);
    return {};
}

// The namespace folders of the output, made on first use. Two labels that
// flatten to one folder name would mix their files, so that is refused.
class NamespaceFolders {
public:
    explicit NamespaceFolders(Path output) : output_(std::move(output)) {}

    JobResult<Path> enter(const std::string& folder, std::string_view label) {
        Path path = output_ / folder;
        auto [known, added] = labels_.try_emplace(folder, label);
        if (!added) {
            if (known->second == label) return path;
            return job_failure(DatError::other(
                fmt::format("the namespaces {} and {} would share the folder {}; unpack them one at a time",
                            known->second, label, common::quoted(path))));
        }
        if (auto made = make_real_directory(path); !made) return std::unexpected(std::move(made.error()));
        return path;
    }

private:
    Path output_;
    std::map<std::string, std::string> labels_;  // folder -> label
};

// Entries that follow each other in the walk, on their way together: read
// and written by one worker (neighbours with one read, see
// ContainerBackend::read_each), named in order by the calling thread. A
// million small files handed over one by one would spend more time waking
// threads than writing.
struct Batch {
    std::vector<ContainerEntry> entries;
    std::vector<Path> folders;             // each entry's
    std::vector<std::uint64_t> ordinals;   // each entry's place among all entries, from 1
    std::uint64_t weight = 0;              // bytes to write
};

constexpr std::uint64_t kBatchWeight = std::uint64_t{1} << 20;

// A file written, still without its name (EntryFile).
struct Written {
    EntryFile file;
    Path path;
    std::uint64_t size = 0;
    std::uint64_t ordinal = 0;
};

struct WrittenBatch {
    std::vector<Written> files;
    std::optional<JobError> failure;  // of the entry after the last file written
};

JobResult<Written> write_entry(const ContainerEntry& entry, Expected<Bytes> bytes, const Path& folder,
                               std::uint64_t ordinal, bool native, const InputFiles& inputs) {
    if (!bytes) return job_failure(std::move(bytes.error()), "could not read " + entry_name(entry));
    auto file = unpacked_file(entry, std::move(*bytes), native);
    Path path = folder / file.name;
    auto output = EntryFile::open(path, &inputs);
    if (!output) return job_failure(output.error(), could_not_write(path));
    if (auto written = output->file().write_all(file.bytes); !written) {
        return job_failure(written.error(), could_not_write(path));
    }
    // Complete, and still nameless: a kill from here on leaves nothing of it.
    if (auto point = fault_points::pass(); !point) return job_failure(point.error(), could_not_write(path));
    return Written{std::move(*output), std::move(path), file.bytes.size(), ordinal};
}

WrittenBatch write_batch(const Container& container, const Batch& batch, bool native, const InputFiles& inputs) {
    EntryStream::keep_decoders_on_this_thread();
    WrittenBatch done;
    done.files.reserve(batch.entries.size());
    container.backend().read_each(batch.entries, DataChecks::Strict, [&](std::size_t i, Expected<Bytes> bytes) {
        auto written = write_entry(batch.entries[i], std::move(bytes), batch.folders[i], batch.ordinals[i], native,
                                   inputs);
        if (!written) {
            done.failure = std::move(written.error());
            return false;
        }
        done.files.push_back(std::move(*written));
        return true;
    });
    return done;
}

// Files written wait open for their names (an unnamed file closed is
// gone): each job has at most two batches in flight, one it writes and
// one waiting for its turn. Batches shrink, then jobs, to stay within the
// open-file limit.
struct BatchShape {
    unsigned jobs = 1;
    std::size_t files = 64;  // per batch
};

BatchShape batch_shape(unsigned jobs) {
    BatchShape shape{.jobs = std::max(jobs, 1u)};
    const auto fits = [&] {
        return jobs_within_open_file_limit(shape.jobs, static_cast<unsigned>(2 * shape.files)) == shape.jobs;
    };
    while (shape.files > 1 && !fits()) shape.files /= 2;
    shape.jobs = jobs_within_open_file_limit(shape.jobs, static_cast<unsigned>(2 * shape.files));
    return shape;
}

// A container whose files all take one namespace from it (a DAT's dataset)
// holds no other: naming another one is a mistake to report, not a filter
// that lets everything through.
DatError no_such_namespace(const Container& container, std::string_view label) {
    if (!container.stores_namespaces()) {
        const auto own = container.dataset_namespace();
        return DatError::other(own ? fmt::format("the DAT's files are in namespace {}, not {}", own->as_str(), label)
                                   : fmt::format("the DAT's dataset has no namespace, so none is {}", label));
    }
    return DatError::other(fmt::format("the archive holds no namespace {}", label));
}

}  // namespace

Expected<UnpackLayout> UnpackLayout::of(const Container& container, const std::optional<std::string>& namespace_label) {
    UnpackLayout layout;
    if (namespace_label) {
        auto ns = ResourceNamespace::new_(*namespace_label);
        if (!ns) return fail(ns.error());
        if (!container.holds_namespace(*ns)) return fail(no_such_namespace(container, *namespace_label));
        layout.only_ = *ns;
        return layout;
    }
    layout.per_namespace_ = container.namespaces().size() > 1;
    return layout;
}

bool UnpackLayout::selects(const ContainerEntry& entry) const { return !only_ || entry.ns == only_; }

std::string UnpackLayout::folder_of(const ContainerEntry& entry) const {
    if (!per_namespace_ || !entry.ns) return {};
    return namespace_folder_name(entry.ns->as_str());
}

UnpackedFile unpacked_file(const ContainerEntry& entry, Bytes bytes, bool native) {
    if (native) {
        if (auto file = native_file(entry.id, bytes)) {
            return {id_file_name(entry.id, file->extension), std::move(file->bytes)};
        }
    }
    return {loose_file_name(entry.id, entry.type), std::move(bytes)};
}

JobResult<UnpackSummary> unpack(const Container& container, const Path& output, const UnpackOptions& options,
                                const ProgressCallback& progress) {
    auto layout = UnpackLayout::of(container, options.namespace_label);
    if (!layout) return job_failure(std::move(layout.error()));
    // The output itself may be reached through a link: the user named it.
    if (auto made = create_missing_directories(output); !made) {
        return job_failure(made.error(), could_not_create(output));
    }
    remove_stale_temporaries(output);
    // No entry replaces the container itself, whatever name it has there.
    InputFiles inputs;
    inputs.add(container.identity());
    const auto kept_type = [&](std::uint32_t type) {
        return options.types.empty() ||
               std::find(options.types.begin(), options.types.end(), type) != options.types.end();
    };

    NamespaceFolders folders(output);
    auto walker = container.walk(WalkChecks::Strict);
    std::uint64_t ordinal = 0;
    std::optional<JobError> input_failure;  // stops taking entries; those before it are still written
    bool walked = false;
    std::optional<JobError> failure;
    UnpackSummary summary;
    JobProgress done{.files_total = container.file_count()};
    // The next entry to unpack and its folder, if any is left.
    const auto next_selected = [&]() -> std::optional<std::pair<ContainerEntry, Path>> {
        for (;;) {
            auto entry = next_entry(walker, input_failure);
            if (!entry) return std::nullopt;
            ++ordinal;
            if (!layout->selects(*entry) || !kept_type(entry->type)) continue;
            Path folder = output;
            if (layout->per_namespace()) {
                auto entered = folders.enter(layout->folder_of(*entry), entry->label().value_or(""));
                if (!entered) {
                    input_failure = std::move(entered.error());
                    return std::nullopt;
                }
                folder = std::move(*entered);
            }
            return std::pair{std::move(*entry), std::move(folder)};
        }
    };
    const BatchShape shape = batch_shape(options.jobs);
    common::run_ordered<Batch, WrittenBatch>(
        shape.jobs, common::InFlight{.items = 2 * std::size_t{shape.jobs}, .weight = files_and_bytes_in_flight(shape.jobs).weight},
        [&]() -> std::optional<Batch> {
            Batch batch;
            while (!walked && batch.entries.size() < shape.files && batch.weight < kBatchWeight) {
                auto selected = next_selected();
                walked = !selected;
                if (walked) break;
                batch.weight += selected->first.size;
                batch.entries.push_back(std::move(selected->first));
                batch.folders.push_back(std::move(selected->second));
                batch.ordinals.push_back(ordinal);
            }
            if (batch.entries.empty()) return std::nullopt;
            return batch;
        },
        [&](Batch& batch) { return write_batch(container, batch, options.native, inputs); },
        [&](WrittenBatch&& batch) {
            for (auto& written : batch.files) {
                if (auto committed = written.file.commit(); !committed) {
                    failure = JobError{committed.error(), could_not_write(written.path)};
                    return false;
                }
                ++summary.files;
                summary.bytes += written.size;
                done.files_done = written.ordinal;
                done.bytes_done = summary.bytes;
                if (progress) progress(done);
            }
            if (batch.failure) {
                failure = std::move(batch.failure);
                return false;
            }
            return true;
        },
        [](const Batch& batch) { return batch.weight; });
    // A file that failed comes before the entry the walk stopped at.
    if (failure) return std::unexpected(std::move(*failure));
    if (input_failure) return std::unexpected(std::move(*input_failure));
    done.files_done = done.files_total;
    if (progress) progress(done);
    return summary;
}

}  // namespace dat
