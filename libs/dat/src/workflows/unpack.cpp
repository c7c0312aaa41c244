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

// An entry on its way: read and written by a worker, renamed into place in
// order by the calling thread.
struct Pending {
    ContainerEntry entry;
    Path folder;
    std::uint64_t ordinal = 0;  // its place among all entries, from 1
};

struct Written {
    ReplacementFile file;
    Path path;
    std::uint64_t size = 0;
    std::uint64_t ordinal = 0;
};

JobResult<Written> write_entry(const Container& container, Pending& pending, bool native,
                               const InputFiles& inputs) {
    auto bytes = container.read(pending.entry);
    if (!bytes) return job_failure(std::move(bytes.error()), "could not read " + entry_name(pending.entry));
    auto file = unpacked_file(pending.entry, std::move(*bytes), native);
    Path path = pending.folder / file.name;
    // Many small files: a kill leaves no partial file even without forcing
    // each one to storage.
    auto output = ReplacementFile::open(path, {.durable = false, .replace_entry = true, .inputs = &inputs});
    if (!output) return job_failure(output.error(), could_not_write(path));
    if (auto written = output->file().write_all(file.bytes); !written) {
        return job_failure(written.error(), could_not_write(path));
    }
    // Closed now, renamed at its turn: files waiting for it hold no descriptor.
    if (auto closed = output->close_file(); !closed) return job_failure(closed.error(), could_not_write(path));
    return Written{std::move(*output), std::move(path), file.bytes.size(), pending.ordinal};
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
    std::optional<JobError> failure;
    UnpackSummary summary;
    JobProgress done{.files_total = container.file_count()};
    // Each job holds the one file it writes open.
    const unsigned jobs = jobs_within_open_file_limit(options.jobs);
    common::run_ordered<Pending, JobResult<Written>>(
        jobs, files_and_bytes_in_flight(jobs),
        [&]() -> std::optional<Pending> {
            for (;;) {
                auto entry = walker.next();
                if (!entry) {
                    input_failure = JobError{std::move(entry.error()),
                                             fmt::format("could not read index record {}", walker.position())};
                    return std::nullopt;
                }
                if (!*entry) return std::nullopt;
                ++ordinal;
                if (!layout->selects(**entry) || !kept_type((*entry)->type)) continue;
                if (!layout->per_namespace()) return Pending{std::move(**entry), output, ordinal};
                auto folder = folders.enter(layout->folder_of(**entry), (*entry)->label().value_or(""));
                if (!folder) {
                    input_failure = std::move(folder.error());
                    return std::nullopt;
                }
                return Pending{std::move(**entry), std::move(*folder), ordinal};
            }
        },
        [&](Pending& pending) { return write_entry(container, pending, options.native, inputs); },
        [&](JobResult<Written>&& written) {
            if (!written) {
                failure = std::move(written.error());
                return false;
            }
            if (auto committed = written->file.commit(); !committed) {
                failure = JobError{committed.error(), could_not_write(written->path)};
                return false;
            }
            ++summary.files;
            summary.bytes += written->size;
            done.files_done = written->ordinal;
            done.bytes_done = summary.bytes;
            if (progress) progress(done);
            return true;
        },
        [](const Pending& pending) -> std::uint64_t { return pending.entry.size; });
    // A file that failed comes before the entry the walk stopped at.
    if (failure) return std::unexpected(std::move(*failure));
    if (input_failure) return std::unexpected(std::move(*input_failure));
    done.files_done = done.files_total;
    if (progress) progress(done);
    return summary;
}

}  // namespace dat
