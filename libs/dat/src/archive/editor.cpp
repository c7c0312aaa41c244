#include "dattool/dat/archive/editor.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <span>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "archive/fault_points.hpp"
#include "archive/index_check.hpp"
#include "archive/index_writer.hpp"
#include "container_kinds.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/archive/warning_hook.hpp"
#include "dattool/dat/container_path.hpp"
#include "dattool/dat/loose_names.hpp"

namespace dat {
namespace {

// The editor's open file as the reader's source: the reader reads the very
// file the editor holds locked.
class LockedFileSource final : public ByteSource {
public:
    explicit LockedFileSource(const PositionalFile& file) : file_(file) {}
    IoResult<std::uint64_t> len_compat() const override { return file_.len_compat(); }
    IoResult<void> read_exact_at_compat(std::span<std::uint8_t> buffer, std::uint64_t offset) const override {
        return file_.read_exact_at_compat(buffer, offset);
    }

private:
    const PositionalFile& file_;
};

std::optional<FileIdentity> identity_of_descriptor(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return FileIdentity::of(info);
}

// Only archives are edited: a file is one where the commands that open a
// named file take it as one (Container::open_named), by the registry's
// extensions, else by its first bytes. Anything else opens as a DAT.
Expected<void> refuse_other_kinds(const std::filesystem::path& path, const PositionalFile& file) {
    const auto extension = path_extension(path.native());
    const ContainerKindInfo* taken = nullptr;
    for (const auto& kind : container_kinds()) {
        if (extension && extension_is(*extension, kind.extension)) taken = &kind;
    }
    if (!taken) {
        std::array<std::uint8_t, 16> first{};
        const std::size_t got = file.read_up_to_at(first, 0).value_or(0);
        // The last kind takes whatever the others leave.
        taken = &container_kinds().back();
        for (const auto& kind : container_kinds()) {
            if (kind.recognises(std::span(first).first(got))) {
                taken = &kind;
                break;
            }
        }
    }
    if (taken->kind == ContainerKind::Archive) return {};
    return fail(DatError::other(fmt::format("{} is a DAT; only archives are edited", common::quoted(path))));
}

std::string label_of(const ZraEntry& record) {
    auto ns = ResourceNamespace::from_bytes(record.namespace_bytes);
    return ns ? std::string(ns->as_str()) : std::string();
}

DatError refused(const std::filesystem::path& path, std::string_view entry, std::string_view what) {
    return DatError::other(fmt::format("the index of {} does not pass verify's checks ({} {}), so it is not edited",
                                       common::quoted(path), entry, what));
}

// Fields of a stored index record (format.hpp's layout), for records
// changed where they lie.
constexpr std::size_t kOffsetAt = 40;
constexpr std::size_t kCompSizeAt = 52;
constexpr std::size_t kFlagsAt = 56;

// One step from the old index to the new: a new record goes in before the
// old record at `before`, or the old record at `before` is left out.
struct IndexSplice {
    enum class Step { Insert, Drop };
    std::uint32_t before = 0;
    Step step = Step::Insert;
    std::size_t added = 0;  // Insert: which of the added records
};

// The new index as the old one merged, in order, with the records of new
// entries (sorted, keys unique) and without the removed keys (sorted,
// unique). Fed the old records in index order, it hands out the new ones
// and notes the splices, so that writing the new index copies the runs of
// old records between them as they are.
class IndexMerge {
public:
    IndexMerge(std::span<const ZraEntry> added, std::span<const ZraEntry> removed, bool replace)
        : added_(added), removed_(removed), replace_(replace), found_(removed.size(), false) {}

    template <class Emit>
    Expected<void> take(const ZraEntry& old, Emit&& emit) {
        const std::uint32_t position = position_++;
        while (next_added_ < added_.size() && compare_entry_keys(added_[next_added_], old) < 0) insert(position, emit);
        while (next_removed_ < removed_.size() && compare_entry_keys(removed_[next_removed_], old) < 0) {
            ++next_removed_;
        }
        if (next_added_ < added_.size() && compare_entry_keys(added_[next_added_], old) == 0) {
            if (!replace_) return fail(DatError::duplicate_namespaced_id(label_of(old), old.file_id));
            ++replaced_;
            insert(position, emit);
            splices_.push_back({position, IndexSplice::Step::Drop});
            return {};
        }
        if (next_removed_ < removed_.size() && compare_entry_keys(removed_[next_removed_], old) == 0) {
            found_[next_removed_++] = true;
            splices_.push_back({position, IndexSplice::Step::Drop});
            return {};
        }
        emit(old);
        return {};
    }

    template <class Emit>
    void finish(Emit&& emit) {
        while (next_added_ < added_.size()) insert(position_, emit);
    }

    std::uint64_t replaced() const { return replaced_; }
    // Whether each removed key (in their sorted order) was in the index.
    const std::vector<bool>& found() const { return found_; }
    // The splices in index order, once every old record was taken.
    std::vector<IndexSplice> splices() && { return std::move(splices_); }

private:
    template <class Emit>
    void insert(std::uint32_t before, Emit& emit) {
        splices_.push_back({before, IndexSplice::Step::Insert, next_added_});
        emit(added_[next_added_++]);
    }

    std::span<const ZraEntry> added_;
    std::span<const ZraEntry> removed_;
    bool replace_;
    std::size_t next_added_ = 0;
    std::size_t next_removed_ = 0;
    std::uint32_t position_ = 0;
    std::uint64_t replaced_ = 0;
    std::vector<bool> found_;
    std::vector<IndexSplice> splices_;
};

// What the first walk learns: the new namespace block and index size, and
// what the merge did.
struct Plan {
    std::vector<ZraNamespaceIndexEntry> runs;
    std::uint64_t entries = 0;
    std::uint64_t stored_bytes = 0;  // of the old records kept
    std::uint64_t replaced = 0;
    std::vector<bool> found;
    std::vector<IndexSplice> splices;
};

// Every record held to verify's index checks and to a stored range within
// the file: the first problem refuses the archive. Fed the records in index
// order, then finished.
class IndexRefusal {
public:
    IndexRefusal(const ZraReader& reader, const std::filesystem::path& path)
        : reader_(reader), path_(path), check_(reader) {}

    Expected<void> take(const ZraEntry& record) {
        const std::uint32_t position = position_++;
        check_.check(position, record, problems_);
        if (!problems_.empty()) {
            return fail(refused(path_, ZraIndexCheck::record_name(position, record), problems_.front().what));
        }
        if (auto in_file = reader_.check_stored_range(record); !in_file) {
            return fail(refused(path_, ZraIndexCheck::record_name(position, record), in_file.error().message()));
        }
        return {};
    }

    Expected<void> finish() const {
        auto apart = check_.after_walk();
        if (!apart) return fail(std::move(apart.error()));
        if (!apart->empty()) return fail(refused(path_, apart->front().name, apart->front().what));
        return {};
    }

private:
    const ZraReader& reader_;
    const std::filesystem::path& path_;
    ZraIndexCheck check_;
    std::vector<RecordProblem> problems_;
    std::uint32_t position_ = 0;
};

Expected<void> check_index(const ZraReader& reader, const std::filesystem::path& path) {
    IndexRefusal refusal(reader, path);
    ZraIndexWalker walker(reader);
    for (ZraEntry record;;) {
        auto more = walker.next_into(record);
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        if (auto taken = refusal.take(record); !taken) return taken;
    }
    return refusal.finish();
}

// The index records for compaction's passes (the check, the plan, the
// copy, the rewrite), as stored, a piece at a time in index order. An index
// of up to kHeld bytes is read once and held for every pass; a larger one
// is read again for each, so that memory never follows what a header
// declares (a sparse file may declare millions of records).
class IndexPasses {
public:
    static constexpr std::size_t kHeld = std::size_t{128} << 20;

    static Expected<IndexPasses> open(const ZraReader& reader) {
        IndexPasses passes(reader);
        const std::size_t size = std::size_t{reader.header().entry_count} * ZraEntry::kSize;
        if (size > kHeld) return passes;
        // Not zeroed: the read fills it.
        passes.held_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        passes.held_size_ = size;
        if (auto read = reader.read_entry_bytes(0, std::span(passes.held_.get(), size)); !read) {
            return fail(std::move(read.error()));
        }
        return passes;
    }

    // Calls piece(records) with the records' bytes in order, a piece at a
    // time; a piece may change its bytes (held ones stay changed). The
    // first failure, of a read or of a piece, ends the pass.
    template <class Piece>
    Expected<void> each(Piece&& piece) const {
        if (held_) return piece(std::span(held_.get(), held_size_));
        const std::uint32_t total = reader_.header().entry_count;
        Bytes block;
        for (std::uint32_t first = 0; first < total;) {
            const std::uint32_t count = std::min(ZraIndexWalker::kRecordsPerRead, total - first);
            block.resize(std::size_t{count} * ZraEntry::kSize);
            if (auto read = reader_.read_entry_bytes(first, block); !read) return fail(std::move(read.error()));
            if (auto done = piece(std::span(block)); !done) return done;
            first += count;
        }
        return {};
    }

    // The same a record at a time, decoded.
    template <class Record>
    Expected<void> each_record(Record&& record) const {
        return each([&](std::span<std::uint8_t> records) -> Expected<void> {
            for (std::size_t at = 0; at < records.size(); at += ZraEntry::kSize) {
                if (auto done = record(ZraEntry::decode_whole(records.subspan(at).first<ZraEntry::kSize>())); !done) {
                    return done;
                }
            }
            return {};
        });
    }

private:
    explicit IndexPasses(const ZraReader& reader) : reader_(reader) {}

    const ZraReader& reader_;
    std::unique_ptr<std::uint8_t[]> held_;
    std::size_t held_size_ = 0;
};

Expected<void> check_passes(const ZraReader& reader, const std::filesystem::path& path, const IndexPasses& passes) {
    IndexRefusal refusal(reader, path);
    if (auto checked = passes.each_record([&](const ZraEntry& record) { return refusal.take(record); }); !checked) {
        return checked;
    }
    return refusal.finish();
}

// check_index on a thread of its own, while the edit plans and writes only
// what it can undo (bytes after the end of the file) through reads that are
// bounds-checked whatever the index holds: the edit waits for it before its
// commit (the header), and a failed check refuses the archive whatever else
// failed. On two cores the check of a million records then costs no time
// beside the write of the new index.
class IndexCheckAlongside {
public:
    IndexCheckAlongside(const ZraReader& reader, std::filesystem::path path)
        : IndexCheckAlongside([&reader, path = std::move(path)] { return check_index(reader, path); }) {}
    // The check of records held already.
    IndexCheckAlongside(const ZraReader& reader, std::filesystem::path path, const IndexPasses& passes)
        : IndexCheckAlongside([&reader, &passes, path = std::move(path)] { return check_passes(reader, path, passes); }) {}

    // The check's result, once it is done (out of memory is rethrown).
    const Expected<void>& wait() {
        if (thread_.joinable()) thread_.join();
        if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
        return result_;
    }

    // What an edit that ran beside the check ends with: its failure is the
    // check's refusal when the check refused, whatever else failed.
    template <class T>
    JobResult<T> unless_refused(JobResult<T> edited) {
        if (edited) return edited;
        if (const auto& checked = wait(); !checked) return job_failure(checked.error());
        return edited;
    }

private:
    template <class Check>
    explicit IndexCheckAlongside(Check check)
        : thread_([this, check = std::move(check)] {
              try {
                  result_ = check();
              } catch (...) {
                  thrown_ = std::current_exception();
              }
          }) {}

    Expected<void> result_;
    std::exception_ptr thrown_;
    std::jthread thread_;  // last: started once the members it sets exist
};

// Walks the index once, merged as `merge` says, to learn what the new
// index holds.
Expected<Plan> plan_edit(const ZraReader& reader, IndexMerge merge) {
    Plan plan;
    const auto count = [&](const ZraEntry& record) {
        extend_namespace_runs(plan.runs, record.namespace_bytes);
        ++plan.entries;
        plan.stored_bytes += record.comp_size;
    };
    ZraIndexWalker walker(reader);
    for (ZraEntry record;;) {
        auto more = walker.next_into(record);
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        if (auto merged = merge.take(record, count); !merged) return fail(std::move(merged.error()));
    }
    merge.finish(count);
    if (auto fits = zra_entry_count_fits(plan.entries); !fits) return fail(fits.error());
    plan.replaced = merge.replaced();
    plan.found = merge.found();
    plan.splices = std::move(merge).splices();
    return plan;
}

// plan_edit of a compaction (nothing added or removed), from the raw
// records.
Expected<Plan> plan_compaction(const IndexPasses& passes) {
    Plan plan;
    auto counted = passes.each([&](std::span<std::uint8_t> records) -> Expected<void> {
        for (std::size_t at = 0; at < records.size(); at += ZraEntry::kSize) {
            ResourceNamespace::Raw ns;
            std::memcpy(ns.data(), records.data() + at, ns.size());
            extend_namespace_runs(plan.runs, ns);
            std::uint32_t comp_size;
            std::memcpy(&comp_size, records.data() + at + kCompSizeAt, sizeof comp_size);
            plan.stored_bytes += comp_size;
            ++plan.entries;
        }
        return {};
    });
    if (!counted) return fail(std::move(counted.error()));
    return plan;
}

// Where `key` is in the sorted index, or would go: a binary search, about
// twenty reads of one record. It trusts the order, which the check
// alongside confirms before anything is committed.
Expected<std::pair<std::uint32_t, bool>> find_position(const ZraReader& reader, const ZraEntry& key) {
    const std::uint32_t count = reader.header().entry_count;
    std::uint32_t low = 0;
    for (std::uint32_t high = count; low < high;) {
        const std::uint32_t middle = low + (high - low) / 2;
        auto record = reader.read_entry_at(middle);
        if (!record) return fail(std::move(record.error()));
        if (compare_entry_keys(*record, key) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == count) return std::pair{low, false};
    auto record = reader.read_entry_at(low);
    if (!record) return fail(std::move(record.error()));
    return std::pair{low, compare_entry_keys(*record, key) == 0};
}

// What plan_edit learns, for a few keys, without walking the index: their
// places by binary search, and the new namespace block from the old one
// (which the check alongside holds to the records). The stored bytes of the
// kept records are not counted: only compaction needs them.
Expected<Plan> plan_by_search(const ZraReader& reader, std::span<const ZraEntry> added,
                              std::span<const ZraEntry> removed, bool replace) {
    Plan plan;
    std::map<ResourceNamespace::Raw, std::uint64_t> counts;  // ordered as the index orders namespaces
    for (const auto& span : reader.namespace_spans()) counts[span.namespace_bytes] += span.entry_count;
    plan.entries = reader.header().entry_count;
    for (std::size_t i = 0; i < added.size(); ++i) {
        auto place = find_position(reader, added[i]);
        if (!place) return fail(std::move(place.error()));
        plan.splices.push_back({place->first, IndexSplice::Step::Insert, i});
        if (!place->second) {
            ++counts[added[i].namespace_bytes];
            ++plan.entries;
            continue;
        }
        if (!replace) return fail(DatError::duplicate_namespaced_id(label_of(added[i]), added[i].file_id));
        ++plan.replaced;
        plan.splices.push_back({place->first, IndexSplice::Step::Drop});
    }
    for (const auto& key : removed) {
        auto place = find_position(reader, key);
        if (!place) return fail(std::move(place.error()));
        plan.found.push_back(place->second);
        if (!place->second) continue;
        plan.splices.push_back({place->first, IndexSplice::Step::Drop});
        --counts[key.namespace_bytes];
        --plan.entries;
    }
    for (const auto& [ns, count] : counts) {
        if (count == 0) continue;
        const std::uint64_t start = plan.runs.empty() ? 0 : plan.runs.back().start_index + plan.runs.back().entry_count;
        plan.runs.push_back({ns, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(count)});
    }
    if (auto fits = zra_entry_count_fits(plan.entries); !fits) return fail(fits.error());
    return plan;
}

// How an edit of these keys learns its plan: a few are searched for, many
// are merged in one walk of the index.
constexpr std::size_t kSearchedKeys = 256;

Expected<Plan> plan_keys(const ZraReader& reader, std::span<const ZraEntry> added, std::span<const ZraEntry> removed,
                         bool replace) {
    if (added.size() + removed.size() <= kSearchedKeys) return plan_by_search(reader, added, removed, replace);
    return plan_edit(reader, IndexMerge(added, removed, replace));
}

// A step of an edit that writes or syncs, between its two failure points.
template <class Step>
Expected<void> guarded(Step&& step) {
    if (auto before = fault_points::pass(); !before) return fail(before.error());
    if (auto done = step(); !done) return fail(std::move(done.error()));
    if (auto after = fault_points::pass(); !after) return fail(after.error());
    return {};
}

// Large pieces for the index: a million records take sixty writes.
constexpr std::size_t kIndexPiece = std::size_t{1} << 20;

// Encoded records written as a RecordBuffer of kIndexPiece writes them, with
// the same errors: a piece at every kIndexPiece bytes (a failure is a
// record-writing error), then the rest (a plain I/O error).
class IndexPieces {
public:
    explicit IndexPieces(OutputFile& file) : file_(file) {}

    Expected<void> put(std::span<const std::uint8_t> records) {
        while (!records.empty()) {
            if (pending_.empty() && records.size() >= kIndexPiece) {
                if (auto written = write_piece(records.first(kIndexPiece)); !written) return written;
                records = records.subspan(kIndexPiece);
                continue;
            }
            const std::size_t taken = std::min(kIndexPiece - pending_.size(), records.size());
            pending_.insert(pending_.end(), records.begin(), records.begin() + static_cast<std::ptrdiff_t>(taken));
            records = records.subspan(taken);
            if (pending_.size() == kIndexPiece) {
                auto written = write_piece(pending_);
                pending_.clear();
                if (!written) return written;
            }
        }
        return {};
    }

    Expected<void> finish() {
        auto written = file_.write_all(pending_);
        pending_.clear();
        if (!written) return fail(written.error());
        return {};
    }

private:
    Expected<void> write_piece(std::span<const std::uint8_t> piece) {
        auto written = file_.write_all(piece);
        if (!written) return fail(RecordError::from_io(written.error()));
        return {};
    }

    OutputFile& file_;
    Bytes pending_;
};

// The new index at the file's position: the old records' bytes, read a
// piece at a time and written as they are (the first walk checked them),
// with the splices applied between them.
Expected<void> write_spliced_index(OutputFile& file, const ZraReader& reader, std::span<const IndexSplice> splices,
                                   std::span<const ZraEntry> added) {
    RecordBuffer records(file, kIndexPiece);
    const std::uint32_t old_count = reader.header().entry_count;
    Bytes piece;  // the old records from piece_first on
    std::uint32_t piece_first = 0;
    std::uint32_t next_old = 0;
    const auto copy_old_before = [&](std::uint32_t end) -> Expected<void> {
        while (next_old < end) {
            const std::uint32_t in_piece = static_cast<std::uint32_t>(piece.size() / ZraEntry::kSize);
            if (next_old < piece_first || next_old - piece_first >= in_piece) {
                const std::uint32_t count = std::min<std::uint32_t>(old_count - next_old, kIndexPiece / ZraEntry::kSize);
                piece.resize(std::size_t{count} * ZraEntry::kSize);
                if (auto read = reader.read_entry_bytes(next_old, piece); !read) return read;
                piece_first = next_old;
                continue;
            }
            const std::uint32_t count = std::min(end, piece_first + in_piece) - next_old;
            const auto bytes = std::span(piece).subspan(std::size_t{next_old - piece_first} * ZraEntry::kSize,
                                                        std::size_t{count} * ZraEntry::kSize);
            if (auto put = records.put_encoded(bytes); !put) return put;
            next_old += count;
        }
        return {};
    };
    for (const IndexSplice& splice : splices) {
        if (auto copied = copy_old_before(splice.before); !copied) return copied;
        if (splice.step == IndexSplice::Step::Drop) {
            ++next_old;
        } else if (auto put = records.put(added[splice.added]); !put) {
            return put;
        }
    }
    if (auto copied = copy_old_before(old_count); !copied) return copied;
    return records.flush();
}

// Ends an edit whose new stored bytes end at the file's position: appends
// the namespace block and the merged index, forces them to storage, then
// points the header at them and forces it. A failure before the header is
// written cuts the file back to `old_len`: nothing anyone read is lost.
Expected<void> append_index_and_commit(OutputFile& file, const ZraReader& reader, const Plan& plan,
                                       std::span<const ZraEntry> added, std::uint64_t old_len,
                                       IndexCheckAlongside& check) {
    bool header_written = false;
    auto committed = [&]() -> Expected<void> {
        auto metadata_offset = file.position();
        if (!metadata_offset) return fail(metadata_offset.error());
        if (auto block = guarded([&] { return write_namespace_block(file, plan.runs); }); !block) return block;
        auto index_offset = file.position();
        if (!index_offset) return fail(index_offset.error());
        auto index = guarded([&] { return write_spliced_index(file, reader, plan.splices, added); });
        if (!index) return index;
        if (auto synced = guarded([&] { return file.sync(); }); !synced) return synced;

        if (const auto& checked = check.wait(); !checked) return fail(checked.error());
        const ZraHeader header =
            finished_header(static_cast<std::uint32_t>(plan.entries), *metadata_offset, *index_offset);
        if (auto before = fault_points::pass(); !before) return fail(before.error());
        if (auto sought = file.seek_to(0); !sought) return fail(sought.error());
        if (auto written = file.write_all(encode_header(header)); !written) return fail(written.error());
        header_written = true;
        if (auto after = fault_points::pass(); !after) return fail(after.error());
        return guarded([&] { return file.sync(); });
    }();
    // Once the header points at the new index, its bytes are the archive.
    if (!committed && !header_written) (void)file.truncate(old_len);
    return committed;
}

ZraEntry key_record(const ResourceNamespace& ns, std::uint32_t id) {
    ZraEntry record;
    record.namespace_bytes = ns.bytes();
    record.file_id = id;
    return record;
}

JobResult<Bytes> resource_bytes(AddedResource& resource) {
    if (auto* bytes = std::get_if<Bytes>(&resource.data)) return std::move(*bytes);
    const auto& path = std::get<std::filesystem::path>(resource.data);
    auto bytes = read_whole_regular_file(path);
    if (!bytes) return job_failure(bytes.error(), "could not read " + common::quoted(path));
    return std::move(*bytes);
}

// Copies stored ranges to the output in the order given, neighbours as one
// run. A long run is copied by the kernel (copy_file_range), as cp copies a
// file; short runs (those of an archive whose entries were removed, with
// holes between them) are read a window at a time and written a window at
// a time, where a kernel copy each would cost a system call per run.
class StoredBytesCopy {
public:
    static constexpr std::size_t kWindow = std::size_t{1} << 20;
    static constexpr std::uint64_t kKernelCopy = std::uint64_t{64} << 10;

    StoredBytesCopy(const PositionalFile& source, OutputFile& out, std::uint64_t source_len)
        : source_(source), out_(out), source_len_(source_len) {}

    // The range lies in the source (the index checks said so).
    Expected<void> take(std::uint64_t offset, std::uint32_t length) {
        if (length == 0) return {};
        if (run_length_ > 0 && offset == run_start_ + run_length_) {
            run_length_ += length;
            return {};
        }
        if (auto copied = copy_run(); !copied) return copied;
        run_start_ = offset;
        run_length_ = length;
        return {};
    }

    Expected<void> finish() {
        if (auto copied = copy_run(); !copied) return copied;
        return flush();
    }

private:
    Expected<void> copy_run() {
        const std::uint64_t start = run_start_;
        const std::uint64_t length = std::exchange(run_length_, 0);
        if (length == 0) return {};
        if (length >= kKernelCopy) {
            if (auto flushed = flush(); !flushed) return flushed;
            return guarded([&] { return out_.copy_from(source_, start, length); });
        }
        if (start < window_start_ || start + length > window_start_ + window_.size()) {
            window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, source_len_ - start)));
            if (auto read = source_.read_exact_at_compat(window_, start); !read) return fail(read.error());
            window_start_ = start;
        }
        const auto at = window_.begin() + static_cast<std::ptrdiff_t>(start - window_start_);
        pending_.insert(pending_.end(), at, at + static_cast<std::ptrdiff_t>(length));
        if (pending_.size() >= kWindow) return flush();
        return {};
    }

    Expected<void> flush() {
        if (pending_.empty()) return {};
        auto written = guarded([&] { return out_.write_all(pending_); });
        pending_.clear();
        return written;
    }

    const PositionalFile& source_;
    OutputFile& out_;
    std::uint64_t source_len_;
    std::uint64_t run_start_ = 0;
    std::uint64_t run_length_ = 0;
    Bytes window_;
    std::uint64_t window_start_ = 0;
    Bytes pending_;
};

// Writes the stored form of each resource (in the order of `records`,
// their keys) at the file's position, `start`, and fills in each record's
// place, sizes and flags. A resource that cannot be read fails with its
// path as the context, a failed write with `write_context`.
JobResult<void> append_stored_bytes(OutputFile& file, std::vector<AddedResource>& resources,
                                    std::vector<ZraEntry>& records, std::uint64_t start,
                                    const ZraCompression& compression, const std::string& write_context,
                                    const ProgressCallback& progress) {
    ZraResourceEncoder encoder(compression);
    JobProgress done{.files_total = resources.size()};
    std::uint64_t position = start;
    for (std::size_t i = 0; i < resources.size(); ++i) {
        AddedResource& resource = resources[i];
        auto bytes = resource_bytes(resource);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        if (auto fits = zra_resource_fits(resource.ns.as_str(), resource.id, bytes->size()); !fits) {
            return job_failure(fits.error());
        }
        const std::uint64_t size = bytes->size();
        auto encoded = encoder.encode(std::move(*bytes));
        if (encoded.compression_failure) {
            emit_zra_warning(fmt::format("Compression failed for {}:0x{:08X}: {}", resource.ns.as_str(), resource.id,
                                         *encoded.compression_failure));
        }
        if (auto written = guarded([&] { return file.write_all(encoded.stored); }); !written) {
            return job_failure(written.error(), write_context);
        }
        ZraEntry& record = records[i];
        record.offset = position;
        record.size = static_cast<std::uint32_t>(size);
        record.comp_size = static_cast<std::uint32_t>(encoded.stored.size());
        record.flags = encoded.compressed ? kZraFlagCompressed : 0;
        position += encoded.stored.size();
        ++done.files_done;
        done.bytes_done += size;
        if (progress) progress(done);
    }
    return {};
}

// The archive compaction writes, laid out as the writers lay out a new
// one, at the position of `out`: the header (known before anything else),
// the stored bytes copied in index order, the namespace block and the
// index, each record as a writer makes it of the same stored bytes.
Expected<void> write_compacted(OutputFile& out, const ZraReader& reader, const PositionalFile& source,
                               const Plan& plan, const IndexPasses& passes, const ProgressCallback& progress) {
    const std::uint64_t data_end = ZraHeader::kSize + plan.stored_bytes;
    const std::uint64_t index_offset =
        data_end + kZraNamespaceCountSize + std::uint64_t{ZraNamespaceIndexEntry::kSize} * plan.runs.size();
    const ZraHeader header = finished_header(static_cast<std::uint32_t>(plan.entries), data_end, index_offset);
    if (auto written = guarded([&] { return out.write_all(encode_header(header)); }); !written) return written;

    JobProgress done{.files_total = plan.entries};
    StoredBytesCopy copy(source, out, reader.file_len());
    auto copied = passes.each_record([&](const ZraEntry& record) -> Expected<void> {
        if (auto taken = copy.take(record.offset, record.comp_size); !taken) return taken;
        ++done.files_done;
        done.bytes_done += record.size;
        if (progress) progress(done);
        return {};
    });
    if (!copied) return copied;
    if (auto finished = copy.finish(); !finished) return finished;

    if (auto block = guarded([&] { return write_namespace_block(out, plan.runs); }); !block) return block;
    // Each record as a writer makes it of the same stored bytes, changed
    // where it lies: its new offset, its flags without the writers' unknown
    // bits, no storage id, nothing reserved.
    return guarded([&]() -> Expected<void> {
        IndexPieces pieces(out);
        std::uint64_t offset = ZraHeader::kSize;
        auto rewritten = passes.each([&](std::span<std::uint8_t> records) -> Expected<void> {
            for (std::size_t at = 0; at < records.size(); at += ZraEntry::kSize) {
                std::uint8_t* raw = records.data() + at;
                std::uint32_t comp_size;
                std::memcpy(&comp_size, raw + kCompSizeAt, sizeof comp_size);
                std::memcpy(raw + kOffsetAt, &offset, sizeof offset);
                raw[kFlagsAt] = static_cast<std::uint8_t>(raw[kFlagsAt] & (kZraFlagCompressed | kZraFlagPruned));
                std::fill(raw + kFlagsAt + 1, raw + ZraEntry::kSize, std::uint8_t{0});  // storage id, reserved
                offset += comp_size;
            }
            return pieces.put(records);
        });
        if (!rewritten) return rewritten;
        return pieces.finish();
    });
}

}  // namespace

struct ArchiveEditor::Open {
    std::unique_ptr<PositionalFile> source;
    OutputFile file;
};

ArchiveEditor::ArchiveEditor(std::filesystem::path path, Open open)
    : path_(std::move(path)), source_(std::move(open.source)), file_(std::move(open.file)) {}

ArchiveEditor::ArchiveEditor(ArchiveEditor&&) noexcept = default;
ArchiveEditor& ArchiveEditor::operator=(ArchiveEditor&&) noexcept = default;
ArchiveEditor::~ArchiveEditor() = default;

Expected<std::optional<ArchiveEditor>> ArchiveEditor::open(const std::filesystem::path& path, bool wait) {
    for (;;) {
        auto source = PositionalFile::open_regular(path);
        if (!source) return fail(DatError::path_error(path, source.error()));
        if (auto archive = refuse_other_kinds(path, *source); !archive) return fail(std::move(archive.error()));
        auto file = OutputFile::open_existing(path);
        if (!file) return fail(DatError::path_error(path, file.error()));
        auto locked = file->lock_exclusive(wait);
        if (!locked) return fail(locked.error());
        if (!*locked) return std::nullopt;
        // While this waited, the other editor may have compacted the archive
        // into a new file under the same name: the lock of the old file then
        // guards nothing, and the new file is opened again.
        const auto locked_file = identity_of_descriptor(file->fd());
        if (!locked_file || locked_file != identity_of_descriptor(source->fd()) || locked_file != identity_of(path)) {
            continue;
        }
        file->set_write_behind(true);  // every edit ends forced to storage
        ArchiveEditor editor(path, Open{std::make_unique<PositionalFile>(std::move(*source)), std::move(*file)});
        if (auto read = editor.reopen_reader(); !read) return fail(std::move(read.error()));
        return std::optional<ArchiveEditor>(std::move(editor));
    }
}

Expected<void> ArchiveEditor::reopen_reader() {
    reader_.reset();
    auto reader = ZraReader::from_source(std::make_unique<LockedFileSource>(*source_));
    if (!reader) return fail(std::move(reader.error()));
    reader_.emplace(std::move(*reader));
    return {};
}

std::optional<FileIdentity> ArchiveEditor::identity() const {
    if (!source_) return std::nullopt;
    return identity_of_descriptor(source_->fd());
}

Expected<ResourceNamespace> ArchiveEditor::default_namespace() const {
    std::optional<ResourceNamespace> only;
    for (const auto& span : reader().namespace_spans()) {
        if (span.entry_count == 0) continue;
        if (only) {
            return fail(DatError::other(
                "ZRA v2 archive contains multiple namespaces; explicit namespace lookup is required"));
        }
        only = ResourceNamespace::from_bytes(span.namespace_bytes).value();  // checked at open
    }
    if (only) return *only;
    return ResourceNamespace::new_(pack_namespace_for(path_));
}

void ArchiveEditor::close() {
    reader_.reset();
    source_.reset();
    file_.reset();
}

JobResult<EditSummary> ArchiveEditor::add(std::vector<AddedResource> resources, const AddOptions& options,
                                          const ProgressCallback& progress) {
    if (resources.empty()) return EditSummary{};
    std::stable_sort(resources.begin(), resources.end(), [](const AddedResource& a, const AddedResource& b) {
        return std::pair(a.ns, a.id) < std::pair(b.ns, b.id);
    });
    std::vector<ZraEntry> added;
    added.reserve(resources.size());
    for (const auto& resource : resources) {
        // As the writers refuse them: such a label could fake lines of a listing.
        if (auto plain = refuse_control_characters(resource.ns.as_str()); !plain) return job_failure(plain.error());
        if (!added.empty() && added.back().namespace_bytes == resource.ns.bytes() && added.back().file_id == resource.id) {
            return job_failure(DatError::duplicate_namespaced_id(std::string(resource.ns.as_str()), resource.id));
        }
        added.push_back(key_record(resource.ns, resource.id));
        added.back().type_id = resource.type;
    }
    IndexCheckAlongside check(reader(), path_);
    return check.unless_refused([&]() -> JobResult<EditSummary> {
        auto plan = plan_keys(reader(), added, {}, options.replace);
        if (!plan) return job_failure(std::move(plan.error()));

        // The stored bytes, in key order, after the end of the file.
        const std::string could_not_write = "could not write " + common::quoted(path_);
        const std::uint64_t old_len = reader().file_len();
        if (auto sought = file_->seek_to(old_len); !sought) return job_failure(sought.error(), could_not_write);
        if (auto stored =
                append_stored_bytes(*file_, resources, added, old_len, options.compression, could_not_write, progress);
            !stored) {
            (void)file_->truncate(old_len);
            return std::unexpected(std::move(stored.error()));
        }
        if (auto committed = append_index_and_commit(*file_, reader(), *plan, added, old_len, check); !committed) {
            return job_failure(std::move(committed.error()), could_not_write);
        }
        if (auto read = reopen_reader(); !read) return job_failure(std::move(read.error()));
        return EditSummary{.added = resources.size() - plan->replaced, .replaced = plan->replaced};
    }());
}

JobResult<EditSummary> ArchiveEditor::remove(std::span<const std::uint32_t> ids, std::optional<std::string_view> label) {
    if (ids.empty()) return EditSummary{};
    // The namespace as a lookup finds it.
    std::optional<ResourceNamespace> ns;
    if (label) {
        auto named = ResourceNamespace::new_(*label);
        if (!named) return job_failure(std::move(named.error()));
        ns = *named;
    } else {
        const auto& spans = reader().namespace_spans();
        if (spans.empty()) return job_failure(DatError::not_found(ids.front()));
        if (spans.size() > 1) {
            return job_failure(DatError::other(
                "ZRA v2 archive contains multiple namespaces; explicit namespace lookup is required"));
        }
        ns = ResourceNamespace::from_bytes(spans.front().namespace_bytes).value();  // checked at open
    }
    std::vector<ZraEntry> removed;
    for (const std::uint32_t id : ids) removed.push_back(key_record(*ns, id));
    std::sort(removed.begin(), removed.end(), entry_order);
    removed.erase(std::unique(removed.begin(), removed.end(),
                              [](const ZraEntry& a, const ZraEntry& b) { return compare_entry_keys(a, b) == 0; }),
                  removed.end());

    IndexCheckAlongside check(reader(), path_);
    return check.unless_refused([&]() -> JobResult<EditSummary> {
        auto plan = plan_keys(reader(), {}, removed, false);
        if (!plan) return job_failure(std::move(plan.error()));
        for (const std::uint32_t id : ids) {
            const auto at = std::lower_bound(removed.begin(), removed.end(), key_record(*ns, id), entry_order);
            if (!plan->found[static_cast<std::size_t>(at - removed.begin())]) {
                return job_failure(DatError::not_found(id));
            }
        }
        const std::string could_not_write = "could not write " + common::quoted(path_);
        const std::uint64_t old_len = reader().file_len();
        if (auto sought = file_->seek_to(old_len); !sought) return job_failure(sought.error(), could_not_write);
        if (auto committed = append_index_and_commit(*file_, reader(), *plan, {}, old_len, check); !committed) {
            return job_failure(std::move(committed.error()), could_not_write);
        }
        if (auto read = reopen_reader(); !read) return job_failure(std::move(read.error()));
        return EditSummary{.removed = removed.size()};
    }());
}

JobResult<CompactSummary> ArchiveEditor::compact(const std::optional<std::filesystem::path>& output,
                                                const ProgressCallback& progress) {
    // The index is read once where it can be held: the check, the plan and
    // the copy then see the very same records. The copy trusts them (stored ranges within the
    // file, none shared): compaction waits for the check before it writes
    // anything.
    auto passes = IndexPasses::open(reader());
    if (!passes) return job_failure(std::move(passes.error()));
    IndexCheckAlongside check(reader(), path_, *passes);
    auto plan = plan_compaction(*passes);
    if (const auto& checked = check.wait(); !checked) return job_failure(checked.error());
    if (!plan) return job_failure(std::move(plan.error()));
    const std::filesystem::path& target = output ? *output : path_;
    const std::string could_not_write = "could not write " + common::quoted(target);
    InputFiles archive;
    archive.add(identity());
    auto replacement = ReplacementFile::open(target, {.durable = true, .inputs = output ? &archive : nullptr});
    if (!replacement) return job_failure(replacement.error(), could_not_write);
    OutputFile out = replacement->take_file();
    out.set_sync_on_close(false);  // forced below, before the rename
    const auto written = [&]() -> Expected<void> {
        if (auto archive_written = write_compacted(out, reader(), *source_, *plan, *passes, progress);
            !archive_written) {
            return archive_written;
        }
        // A device or a pipe written in place has nothing to force.
        if (!replacement->in_place()) {
            if (auto synced = guarded([&] { return out.sync(); }); !synced) return synced;
        }
        return guarded([&] { return replacement->commit(); });
    }();
    if (!written) return job_failure(std::move(written.error()), could_not_write);

    const std::uint64_t new_len = ZraHeader::kSize + plan->stored_bytes + kZraNamespaceCountSize +
                                  std::uint64_t{ZraNamespaceIndexEntry::kSize} * plan->runs.size() +
                                  plan->entries * ZraEntry::kSize;
    const CompactSummary summary{plan->entries, reader().file_len() - std::min(new_len, reader().file_len())};
    if (!output) {
        if (auto adopted = adopt_compacted(std::move(out)); !adopted) return job_failure(std::move(adopted.error()));
    }
    return summary;
}

// The compacted file is the archive now, still locked: its temporary's lock
// (output.hpp) is the editor's from here on.
Expected<void> ArchiveEditor::adopt_compacted(OutputFile file) {
    reader_.reset();
    file_ = std::move(file);
    auto source = PositionalFile::open_regular(path_);
    if (!source) return fail(DatError::path_error(path_, source.error()));
    source_ = std::make_unique<PositionalFile>(std::move(*source));
    if (identity_of_descriptor(source_->fd()) != identity_of_descriptor(file_->fd())) {
        close();
        return fail(DatError::other(
            fmt::format("{} was replaced by another program while it was compacted", common::quoted(path_))));
    }
    return reopen_reader();
}

}  // namespace dat
