/*
 * Runs export and extract: run opens the container, records its identity in inputs_, and then
 * calls run_one for one plain id or run_many for anything else. run_many builds a Selection,
 * either the typed ids all resolved up front or a filtered walk of the container. It reads and
 * shapes the entries on several threads through common::run_ordered and delivers them in the order
 * they were taken. Both paths write through deliver, which sends the bytes to standard output or
 * to a file and prints the FetchedFile's report lines around that write. A failed read, shape or
 * write ends the run, and a walk error is returned only after that check.
 */
#include "commands/fetch.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "commands/id_note.hpp"
#include "dattool/common/ordered_pipeline.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/workflows/job.hpp"
#include "dattool/dat/workflows/unpack.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

using Path = std::filesystem::path;

// The entries a run with several ids, --type or --all takes, one at a time
// and in order: the ids as given (every one found before anything is read,
// so a mistyped id writes nothing), or a walk of the container.
class Selection {
public:
    // The ids typed, each found.
    static std::expected<Selection, Failure> of_ids(const dat::Container& container,
                                                    const std::optional<std::string>& namespace_label,
                                                    const std::vector<std::string>& texts) {
        Selection selection;
        for (const auto& text : texts) {
            // Each text is parsed and looked up in turn, so the first bad or missing id ends the
            // run before any bytes are read.
            auto id = common::parse_id_auto(text);
            if (!id) {
                return std::unexpected(
                    Failure::message(fmt::format("{}: {}", common::quoted(std::string_view(text)), common::describe(id.error()))));
            }
            auto entry = container.find(namespace_label, *id);
            if (!entry) {
                if (entry.error().kind() == dat::DatErrorKind::NotFound) {
                    // Only a missing entry gets the decimal-reading note; every other lookup error
                    // is returned without it.
                    note_decimal_reading(container, namespace_label, text);
                }
                return std::unexpected(Failure(entry.error()));
            }
            selection.listed_.push_back(std::move(*entry));
        }
        // Duplicates are kept, so an id typed twice is fetched twice and counted twice in the
        // total.
        selection.total_ = selection.listed_.size();
        return selection;
    }

    // Every entry of the namespace (all of them without one) whose type is
    // one of `types` (any when empty).
    static std::expected<Selection, Failure> of_walk(const dat::Container& container,
                                                     const std::optional<std::string>& namespace_label,
                                                     std::vector<std::uint32_t> types) {
        // The layout decides which walked entries belong to the chosen namespace; checked turns
        // its error into a Failure.
        auto layout = checked(dat::UnpackLayout::of(container, namespace_label));
        if (!layout) return std::unexpected(layout.error());
        Selection selection;
        selection.walker_.emplace(container.walk());
        selection.layout_.emplace(std::move(*layout));
        selection.types_ = std::move(types);
        // The total is every entry in the container, not the filtered count, because progress
        // counts every entry the walker has looked at.
        selection.total_ = container.file_count();
        return selection;
    }

    // Whether entries of several namespaces may come (a whole archive of
    // several namespaces).
    bool mixes_namespaces() const { return layout_ && layout_->per_namespace(); }
    std::uint64_t total() const { return total_; }
    bool walks() const { return walker_.has_value(); }
    // Entries looked at so far, for the progress line.
    std::uint64_t looked_at() const { return walker_ ? walker_->position() : next_; }

    // The next entry, nothing at the end, or the walk's error.
    dat::Expected<std::optional<dat::ContainerEntry>> next() {
        if (!walker_) {
            // next_ only grows, so a list is handed out once, in typed order, and then reports its
            // end.
            if (next_ == listed_.size()) return std::nullopt;
            return listed_[next_++];
        }
        for (;;) {
            auto entry = walker_->next();
            // An error or the end of the walk passes through unchanged.
            if (!entry || !*entry) return entry;
            // The loop skips entries outside the namespace or of an unwanted type until one passes
            // both or the walk ends.
            if (layout_->selects(**entry) && kept((*entry)->type)) return entry;
        }
    }

private:
    bool kept(std::uint32_t type) const {
        // An empty list means no --type filter, so every type is kept.
        return types_.empty() || std::find(types_.begin(), types_.end(), type) != types_.end();
    }

    std::vector<dat::ContainerEntry> listed_;
    std::size_t next_ = 0;
    std::optional<dat::EntryWalker> walker_;
    std::optional<dat::UnpackLayout> layout_;
    std::vector<std::uint32_t> types_;
    std::uint64_t total_ = 0;
};

}  // namespace

// --stdout and --output exclude each other, and --all and --type each exclude typed ids, so
// run_many sees either ids or a walk, never both.
void FetchCommand::declare(Arguments& arguments) {
    arguments.path(path_)
        .ids(ids_, "ID", {"--all", "--type"})
        .namespace_label(namespace_)
        .output(output_)
        .flag(stdout_, "-O,--stdout", "Write the bytes to standard output (several files one after another)")
        .excludes("--stdout", "--output")
        .list(types_, "--type", "CODES", "Every file of these type codes (hexadecimal)", is_type_code,
              "a hexadecimal type code")
        .flag(all_, "--all", "Every file (of --namespace, when given)")
        .excludes("--all", "ID")
        .excludes("--type", "ID");
    job_.declare(arguments);
}

CommandResult FetchCommand::run() {
    auto container = open_container(path_);
    if (!container) return std::unexpected(container.error());
    // The identity goes to every write_output call of this run, in both paths.
    inputs_.add(container->identity());
    // takes_many is true for a number of ids other than one, for --all, or for any --type.
    return takes_many() ? run_many(*container) : run_one(*container);
}

// One id: exactly the original command's steps and lines, unless the bytes
// go to standard output.
CommandResult FetchCommand::run_one(const dat::Container& container) {
    // run_one is reached only when takes_many is false, so ids_ holds exactly one id here.
    auto id = id_argument(ids_.front());
    if (!id) return std::unexpected(id.error());
    auto entry = container.find(namespace_, *id);
    if (!entry) {
        // The note belongs to the newer option only: the original command's
        // output stays as it was.
        if (stdout_ && entry.error().kind() == dat::DatErrorKind::NotFound) {
            note_decimal_reading(container, namespace_, ids_.front());
        }
        return std::unexpected(Failure(entry.error()));
    }
    // This is the same DatClassic check that run_many's workers use, so one id and many read a
    // file alike.
    auto bytes = checked(container.read(*entry, dat::DataChecks::DatClassic));
    if (!bytes) return std::unexpected(bytes.error());
    // The empty folder puts the file's own name in the working folder when -o is absent.
    return deliver({}, shape(container, *entry, std::move(*bytes)));
}

CommandResult FetchCommand::deliver(const Path& folder, FetchedFile file) {
    // Standard output gets the bytes back to back with no separator, and the announcement and
    // written_prefix are never printed.
    if (stdout_) {
        standard_output().write(
            std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
        return {};
    }
    // With one file, -o names the file itself; with many, it names the folder that each file's own
    // name goes under.
    const Path path = output_ && !takes_many() ? *output_ : folder / file.name;
    auto& report = report_output(path);
    // The announcement is printed before the write so that it stays even when the write fails;
    // written_prefix is printed only after a successful write.
    if (!file.announcement.empty()) report.write(file.announcement);
    if (auto written = write_output(path, file.bytes, inputs_); !written) return written;
    if (!file.written_prefix.empty()) report.print("{}{}\n", file.written_prefix, common::quoted(path));
    return {};
}

CommandResult FetchCommand::run_many(const dat::Container& container) {
    std::vector<std::uint32_t> types;
    // Each code already passed is_type_code during parsing, and this dereference depends on that.
    for (const auto& type : types_) types.push_back(*common::parse_u32_radix(type, 16));
    auto selection = ids_.empty() ? Selection::of_walk(container, namespace_, std::move(types))
                                  : Selection::of_ids(container, namespace_, ids_);
    if (!selection) return std::unexpected(selection.error());
    // Only a walk has a layout, so typed ids never trip this check; --stdout is exempt because it
    // writes no names.
    if (selection->mixes_namespaces() && !names_carry_namespace() && !stdout_) {
        return std::unexpected(Failure::message(
            "files of several namespaces would share names in one folder; choose one with --namespace"));
    }
    const Path folder = output_.value_or(Path());
    // The folder is created only for -o without --stdout; otherwise files land in the working
    // folder.
    if (output_ && !stdout_) {
        if (auto made = dat::create_missing_directories(folder); !made) return std::unexpected(Failure(made.error()));
    }

    using Shaped = std::expected<FetchedFile, Failure>;
    CommandResult result;
    ProgressLine progress = ProgressLine::on_terminal(job_.quiet());
    dat::JobProgress done{.files_total = selection->total()};
    std::optional<Failure> walk_failure;
    // The job count is capped by the open-file limit and then sizes both the threads and the
    // in-flight limit passed next.
    const unsigned jobs = dat::jobs_within_open_file_limit(job_.jobs());
    common::run_ordered<dat::ContainerEntry, Shaped>(
        jobs, dat::files_and_bytes_in_flight(jobs),
        [&]() -> std::optional<dat::ContainerEntry> {
            auto entry = selection->next();
            if (entry) return std::move(*entry);
            // A walk error is stored and reported as the end of input, so the files already taken
            // are still delivered; the context names the index record by how many entries had been
            // looked at. A list never fails here.
            walk_failure = Failure(entry.error()).with_context(
                fmt::format("could not read index record {}", selection->looked_at()));
            return std::nullopt;
        },
        [&](dat::ContainerEntry& entry) -> Shaped {
            // This runs on worker threads, which is why shape must touch nothing but its
            // arguments.
            auto bytes = container.read(entry, dat::DataChecks::DatClassic);
            if (!bytes) return std::unexpected(Failure(bytes.error()).with_context("could not read " + dat::entry_name(entry)));
            return shape(container, entry, std::move(*bytes));
        },
        [&](Shaped&& file) {
            // The first failure in delivery order is kept and returning false stops the pipeline,
            // so later files are not delivered.
            if (!file) {
                result = std::unexpected(std::move(file.error()));
                return false;
            }
            // This counts the delivered bytes, which after shaping can differ from the stored
            // size; for example, a texture counts the size of its JPEG.
            done.bytes_done += file->bytes.size();
            // The progress line is cleared before each delivery so that report lines never land in
            // the middle of it.
            progress.clear();
            if (auto delivered = deliver(folder, std::move(*file)); !delivered) {
                result = std::move(delivered);
                return false;
            }
            // For a walk, files_done follows looked_at and so also counts skipped entries, which
            // lets it reach the container-wide total; for a list it grows by one per file.
            done.files_done = selection->walks() ? selection->looked_at() : done.files_done + 1;
            progress.update(done);
            return true;
        },
        [](const dat::ContainerEntry& entry) -> std::uint64_t { return entry.size; });
    progress.clear();
    if (!result) return result;
    // A read, shape or write failure takes precedence over a walk error, which is returned only
    // when every taken file was delivered.
    if (walk_failure) return std::unexpected(std::move(*walk_failure));
    return {};
}

}  // namespace app
