#include "dattool/dat/workflows/diff.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <variant>

#include <fmt/format.h>

#include "dattool/common/ordered_pipeline.hpp"
#include "dattool/dat/entry_stream.hpp"
#include "held_runs.hpp"

namespace dat {
namespace {

enum class DiffSide { Old, New };

// Why a comparison stopped, inside the job: the input, the file being read
// (none when the walk of that input's entries failed) and the library's
// error. The job's caller gets it as a JobError naming both.
struct DiffFailure {
    DiffSide side = DiffSide::Old;
    std::optional<EntryKey> file;
    DatError error;
};

// One container's entries in key order, limited to one namespace when asked.
// The strict walk refuses an index out of order: a merge of unsorted lists
// would silently pair the wrong files.
class OrderedEntries {
public:
    OrderedEntries(const Container& container, const std::optional<ResourceNamespace>& only)
        : walker_(container.walk(WalkChecks::Strict)), only_(only) {}

    Expected<std::optional<ContainerEntry>> next() {
        for (;;) {
            auto entry = walker_.next();
            if (!entry || !*entry) return entry;
            if (!only_ || (*entry)->ns == only_) return entry;
            if (EntryKey::of(**entry).ns > only_->bytes()) return std::nullopt;  // past the namespace asked for
        }
    }

private:
    EntryWalker walker_;
    std::optional<ResourceNamespace> only_;
};

// The entries of one key on either side.
struct EntryPair {
    std::optional<ContainerEntry> old_entry;
    std::optional<ContainerEntry> new_entry;
};

// What the walk hands to the workers: a pair to compare, or the failure
// that ended the walk (delivered in its place in the order).
using WorkItem = std::variant<EntryPair, DiffFailure>;
using WorkResult = std::expected<FileComparison, DiffFailure>;

// Walks both inputs in step and pairs their entries by key.
class PairedWalk {
public:
    PairedWalk(const Container& old_container, const Container& new_container, const DiffOptions& options)
        : old_(old_container, options.only), new_(new_container, options.only) {}

    std::optional<WorkItem> next() {
        if (done_) return std::nullopt;
        if (!fill(old_, old_head_, DiffSide::Old) || !fill(new_, new_head_, DiffSide::New)) {
            done_ = true;
            return WorkItem(std::move(*failure_));
        }
        if (!old_head_->has_value() && !new_head_->has_value()) {
            done_ = true;
            return std::nullopt;
        }
        EntryPair pair;
        const auto old_key = old_head_->transform(EntryKey::of);
        const auto new_key = new_head_->transform(EntryKey::of);
        if (old_key && (!new_key || *old_key <= *new_key)) pair.old_entry = take(old_head_);
        if (new_key && (!old_key || *new_key <= *old_key)) pair.new_entry = take(new_head_);
        return WorkItem(std::move(pair));
    }

private:
    using Head = std::optional<std::optional<ContainerEntry>>;  // outer: not yet read

    bool fill(OrderedEntries& entries, Head& head, DiffSide side) {
        if (head) return true;
        auto entry = entries.next();
        if (!entry) {
            failure_.emplace(DiffFailure{side, std::nullopt, std::move(entry.error())});
            return false;
        }
        head = std::move(*entry);
        return true;
    }
    static std::optional<ContainerEntry> take(Head& head) {
        auto entry = std::move(*head);
        head.reset();
        return entry;
    }

    OrderedEntries old_;
    OrderedEntries new_;
    Head old_head_;
    Head new_head_;
    std::optional<DiffFailure> failure_;
    bool done_ = false;
};

// Reads and compares the files of one key. Thread-safe: containers only do
// positional reads.
class PairComparer {
public:
    PairComparer(const Container& old_container, const Container& new_container)
        : old_(old_container), new_(new_container) {}

    // Whether comparing the pair reads both files: same type, and sizes
    // equal or unknown.
    static bool reads_both(const EntryPair& pair) {
        if (!pair.old_entry || !pair.new_entry || pair.old_entry->type != pair.new_entry->type) return false;
        const auto old_size = pair.old_entry->decoded_size();
        const auto new_size = pair.new_entry->decoded_size();
        return !old_size || !new_size || *old_size == *new_size;
    }

    // `held_old` and `held_new`: the sides' stored bytes when they were
    // read already (a run of neighbours), else they are read here.
    WorkResult compare(const EntryPair& pair, HeldBytes held_old = std::nullopt, HeldBytes held_new = std::nullopt) const {
        const ContainerEntry& any = pair.old_entry ? *pair.old_entry : *pair.new_entry;
        FileComparison result;
        result.ns = any.ns;
        result.id = any.id;
        if (!pair.new_entry || !pair.old_entry) {
            result.change = pair.new_entry ? FileChange::Added : FileChange::Removed;
            const DiffSide side = pair.new_entry ? DiffSide::New : DiffSide::Old;
            auto version = version_of(side, any);
            if (!version) return std::unexpected(std::move(version.error()));
            (pair.new_entry ? result.new_version : result.old_version) = *version;
            return result;
        }
        if (!reads_both(pair)) {
            auto old_version = version_of(DiffSide::Old, *pair.old_entry);
            if (!old_version) return std::unexpected(std::move(old_version.error()));
            auto new_version = version_of(DiffSide::New, *pair.new_entry);
            if (!new_version) return std::unexpected(std::move(new_version.error()));
            result.change = FileChange::Changed;
            result.old_version = *old_version;
            result.new_version = *new_version;
            return result;
        }
        auto compared = compare_bytes(*pair.old_entry, held_old, *pair.new_entry, held_new);
        if (!compared) return std::unexpected(std::move(compared.error()));
        result.change = compared->same ? FileChange::Unchanged : FileChange::Changed;
        result.old_version = FileVersion{pair.old_entry->type, compared->old_size};
        result.new_version = FileVersion{pair.new_entry->type, compared->new_size};
        return result;
    }

private:
    struct Compared {
        bool same = true;
        std::uint32_t old_size = 0;
        std::uint32_t new_size = 0;
    };

    // One side's decoded bytes as a stream, failures named by side and file.
    class Side {
    public:
        static std::expected<Side, DiffFailure> open(DiffSide side, const Container& container,
                                                      const ContainerEntry& entry, HeldBytes held = std::nullopt) {
            auto stream = held ? open_held(container, entry, *held) : EntryStream::open(container, entry);
            if (!stream) return std::unexpected(DiffFailure{side, EntryKey::of(entry), std::move(stream.error())});
            return Side(side, EntryKey::of(entry), std::move(*stream));
        }
        // The bytes not yet compared, read on when all were; empty at the end.
        std::expected<std::span<const std::uint8_t>, DiffFailure> pending() {
            if (!pending_.empty() || ended_) return pending_;
            auto piece = stream_.next();
            if (!piece) return std::unexpected(DiffFailure{side_, key_, std::move(piece.error())});
            pending_ = *piece;
            ended_ = piece->empty();
            return pending_;
        }
        void consume(std::size_t count) { pending_ = pending_.subspan(count); }
        std::expected<void, DiffFailure> drain() {
            for (;;) {
                consume(pending_.size());
                auto rest = pending();
                if (!rest) return std::unexpected(std::move(rest.error()));
                if (rest->empty()) return {};
            }
        }
        std::uint32_t size() const { return static_cast<std::uint32_t>(stream_.position()); }

    private:
        static Expected<EntryStream> open_held(const Container& container, const ContainerEntry& entry,
                                               std::span<const std::uint8_t> held) {
            auto stored = container.backend().stored_stream(entry, held);
            if (!stored) return fail(std::move(stored.error()));
            return EntryStream::open(std::move(*stored), entry.id);
        }
        Side(DiffSide side, EntryKey key, EntryStream stream) : side_(side), key_(key), stream_(std::move(stream)) {}
        DiffSide side_;
        EntryKey key_;
        EntryStream stream_;
        std::span<const std::uint8_t> pending_;
        bool ended_ = false;
    };

    // Both files decoded piece by piece and compared as they come: memory
    // stays at a window of each, whatever they declare. Both are read to
    // their ends, so damage anywhere in either is reported.
    std::expected<Compared, DiffFailure> compare_bytes(const ContainerEntry& old_entry, HeldBytes held_old,
                                                       const ContainerEntry& new_entry, HeldBytes held_new) const {
        auto old_side = Side::open(DiffSide::Old, old_, old_entry, held_old);
        if (!old_side) return std::unexpected(std::move(old_side.error()));
        auto new_side = Side::open(DiffSide::New, new_, new_entry, held_new);
        if (!new_side) return std::unexpected(std::move(new_side.error()));
        Compared compared;
        for (;;) {
            auto a = old_side->pending();
            if (!a) return std::unexpected(std::move(a.error()));
            auto b = new_side->pending();
            if (!b) return std::unexpected(std::move(b.error()));
            if (a->empty() || b->empty()) {
                if (!a->empty() || !b->empty()) compared.same = false;
                if (auto rest = old_side->drain(); !rest) return std::unexpected(std::move(rest.error()));
                if (auto rest = new_side->drain(); !rest) return std::unexpected(std::move(rest.error()));
                break;
            }
            const std::size_t n = std::min(a->size(), b->size());
            if (compared.same && std::memcmp(a->data(), b->data(), n) != 0) compared.same = false;
            old_side->consume(n);
            new_side->consume(n);
        }
        compared.old_size = old_side->size();
        compared.new_size = new_side->size();
        return compared;
    }

    // The type and decoded size, reading the file only when its entry does
    // not state the size (an LRS-compressed DAT file): decoded as a stream
    // and counted.
    std::expected<FileVersion, DiffFailure> version_of(DiffSide side, const ContainerEntry& entry) const {
        if (const auto size = entry.decoded_size(); size && entry.sizes_agree()) return FileVersion{entry.type, *size};
        auto stream = Side::open(side, side == DiffSide::Old ? old_ : new_, entry);
        if (!stream) return std::unexpected(std::move(stream.error()));
        if (auto read = stream->drain(); !read) return std::unexpected(std::move(read.error()));
        return FileVersion{entry.type, stream->size()};
    }

    const Container& old_;
    const Container& new_;
};

JobError job_error(DiffFailure& failure, const DiffOptions& options) {
    const std::string& input = failure.side == DiffSide::Old ? options.old_name : options.new_name;
    if (!failure.file) return {std::move(failure.error), "could not read the entries of " + input};
    const auto ns = ResourceNamespace::from_bytes(failure.file->ns);
    return {std::move(failure.error),
            fmt::format("could not read {} of {}", entry_name(ns ? ns->as_str() : "-", failure.file->id), input)};
}

// Both sides' stored bytes of a batch's pairs that are compared byte for
// byte, read in runs.
struct BatchReads {
    HeldRuns old_side;
    HeldRuns new_side;
    std::vector<const ContainerEntry*> entries;

    void read(std::span<const WorkItem> items, const Container& old_container, const Container& new_container) {
        const auto side = [&](HeldRuns& runs, const Container& container, auto member) {
            entries.assign(items.size(), nullptr);
            for (std::size_t i = 0; i < items.size(); ++i) {
                const auto* pair = std::get_if<EntryPair>(&items[i]);
                if (pair && PairComparer::reads_both(*pair)) entries[i] = &*(pair->*member);
            }
            runs.read(container.backend(), entries.size(), [&](std::size_t i) { return entries[i]; });
        };
        side(old_side, old_container, &EntryPair::old_entry);
        side(new_side, new_container, &EntryPair::new_entry);
    }
};

constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchWeight = std::uint64_t{1} << 20;

// The bytes a pair's comparison may read.
std::uint64_t weight_of(const WorkItem& item) {
    const auto* pair = std::get_if<EntryPair>(&item);
    if (!pair) return 0;
    return (pair->old_entry ? pair->old_entry->size : 0) + (pair->new_entry ? pair->new_entry->size : 0);
}

void count(DiffCounts& counts, FileChange change) {
    switch (change) {
        case FileChange::Added: ++counts.added; break;
        case FileChange::Removed: ++counts.removed; break;
        case FileChange::Changed: ++counts.changed; break;
        case FileChange::Unchanged: ++counts.unchanged; break;
    }
}

}  // namespace

EntryKey EntryKey::of(const ContainerEntry& entry) {
    return EntryKey{entry.ns ? entry.ns->bytes() : ResourceNamespace::Raw{}, entry.id};
}

JobResult<DiffCounts> diff_containers(const Container& old_container, const Container& new_container,
                                      const DiffOptions& options, const DiffReport& report) {
    PairedWalk walk(old_container, new_container, options);
    const PairComparer comparer(old_container, new_container);
    DiffCounts counts;
    std::optional<DiffFailure> failure;
    const unsigned jobs = std::max(1u, options.jobs);
    // Pairs go to the workers in batches: a million small files handed over
    // one by one spend more time waking threads than comparing.
    struct Batch {
        std::vector<WorkItem> items;
        std::uint64_t weight = 0;
    };
    using Results = std::vector<WorkResult>;
    bool walked = false;
    std::vector<BatchReads> worker_reads(jobs);
    common::run_ordered<Batch, Results>(
        jobs, files_and_bytes_in_flight(jobs),
        [&]() -> std::optional<Batch> {
            Batch batch;
            while (!walked && batch.items.size() < kBatchFiles && batch.weight < kBatchWeight) {
                auto item = walk.next();
                walked = !item || std::holds_alternative<DiffFailure>(*item);
                if (!item) break;
                batch.weight += weight_of(*item);
                batch.items.push_back(std::move(*item));
            }
            if (batch.items.empty()) return std::nullopt;
            return batch;
        },
        [&](Batch& batch, unsigned worker) {
            EntryStream::keep_decoders_on_this_thread();
            BatchReads& reads = worker_reads[worker];
            reads.read(batch.items, old_container, new_container);
            Results results;
            results.reserve(batch.items.size());
            for (std::size_t i = 0; i < batch.items.size(); ++i) {
                if (auto* stopped = std::get_if<DiffFailure>(&batch.items[i])) {
                    results.emplace_back(std::unexpected(std::move(*stopped)));
                } else {
                    results.push_back(comparer.compare(std::get<EntryPair>(batch.items[i]), reads.old_side[i],
                                                       reads.new_side[i]));
                }
            }
            return results;
        },
        [&](Results&& results) {
            for (auto& result : results) {
                if (!result) {
                    failure.emplace(std::move(result.error()));
                    return false;
                }
                count(counts, result->change);
                if (!report(*result)) return false;
            }
            return true;
        },
        [](const Batch& batch) { return batch.weight; });
    if (failure) return std::unexpected(job_error(*failure, options));
    return counts;
}

}  // namespace dat
