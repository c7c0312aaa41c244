/*
 * Compares two containers file by file. PairedWalk steps both OrderedEntries streams in key order
 * and yields, per key, the entry from either side or both. Each pair goes to a worker running
 * PairComparer::compare, and the results pass to a callback that counts each change and hands it
 * to `report`. A walk failure travels as a WorkItem in its place in the order. Work in flight is
 * bounded both by item count (jobs × 64) and by the stored bytes of the pairs.
 */
#include "dattool/dat/diff.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "dattool/common/ordered_pipeline.hpp"
#include "dattool/dat/entry_data.hpp"

namespace dat {
namespace {

// Pairs in flight per job: enough to keep every worker busy while the
// calling thread walks and reports, and to pass many small files between
// threads in batches; the bytes they read stay bounded.
constexpr std::size_t kWindowPerJob = 64;
// 32 << 20 = 33,554,432 bytes. The weight function at the end charges each pair its stored sizes
// (`size`) on both sides, and a walk failure nothing.
constexpr std::uint64_t kBytesInFlight = std::uint64_t{32} << 20;

// A namespace whose bytes name no known namespace shows as "-"; the id is eight uppercase hex
// digits, so id 0x1A2B prints as 00001A2B.
std::string key_text(const EntryKey& key) {
    const auto ns = ResourceNamespace::from_bytes(key.ns);
    return fmt::format("{}:{:08X}", ns ? ns->as_str() : "-", key.id);
}

// One container's entries in key order, limited to one namespace when asked.
// The order is checked as the walk goes: a merge of unsorted lists would
// silently pair the wrong files.
class OrderedEntries {
public:
    OrderedEntries(const Container& container, const std::optional<ResourceNamespace>& only)
        : walker_(container.walk()), only_(only) {}

    // The order is checked before the namespace filter, so entries skipped on the way to the
    // wanted namespace must also be in order. Walker errors and the end come back as they are.
    Expected<std::optional<ContainerEntry>> next() {
        for (;;) {
            auto entry = walker_.next();
            if (!entry || !*entry) return entry;
            const EntryKey key = EntryKey::of(**entry);
            // `<=` also rejects a key equal to the last one, so two entries with one key count as
            // out of order. The walker has already counted this entry, hence position() - 1.
            if (last_ && key <= *last_) {
                return fail(DatError::corruption(fmt::format("entries out of order: {} at position {} follows {}",
                                                             key_text(key), walker_.position() - 1,
                                                             key_text(*last_))));
            }
            last_ = key;
            if (!only_ || (*entry)->ns == only_) return entry;
            // Keys ascend, so once the namespace bytes pass the wanted ones no later entry can
            // match and the walk ends early.
            if (key.ns > only_->bytes()) return std::nullopt;  // past the namespace asked for
        }
    }

private:
    EntryWalker walker_;
    std::optional<ResourceNamespace> only_;
    std::optional<EntryKey> last_;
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

    // Each call takes the smaller head key, or both heads when the keys are equal. For example,
    // old head A:5 against new head A:7 yields a pair with only the old entry, and A:7 stays as
    // new head for the next call.
    std::optional<WorkItem> next() {
        if (done_) return std::nullopt;
        // The old side is filled first, so a failure there leaves the new side unread. The failure
        // is handed out once; done_ then makes every later call return nothing.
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
        // With equal keys both conditions hold and the pair carries both entries.
        if (old_key && (!new_key || *old_key <= *new_key)) pair.old_entry = take(old_head_);
        if (new_key && (!old_key || *new_key <= *old_key)) pair.new_entry = take(new_head_);
        return WorkItem(std::move(pair));
    }

private:
    using Head = std::optional<std::optional<ContainerEntry>>;  // outer: not yet read

    // An outer empty Head means the next entry must be read; an inner empty one means the side is
    // used up and is never read again. A head not taken by the last pair stays for the next
    // comparison.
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

    WorkResult compare(const EntryPair& pair) const {
        // PairedWalk never yields a pair with neither side, so one of the two is always there.
        const ContainerEntry& any = pair.old_entry ? *pair.old_entry : *pair.new_entry;
        FileComparison result;
        result.ns = any.ns;
        result.id = any.id;
        // A key on one side only: the version comes from that side and may need a read when its
        // size is not stated.
        if (!pair.new_entry || !pair.old_entry) {
            result.change = pair.new_entry ? FileChange::Added : FileChange::Removed;
            const DiffSide side = pair.new_entry ? DiffSide::New : DiffSide::Old;
            auto version = version_of(side, any);
            if (!version) return std::unexpected(std::move(version.error()));
            (pair.new_entry ? result.new_version : result.old_version) = *version;
            return result;
        }
        const auto old_size = pair.old_entry->decoded_size();
        const auto new_size = pair.new_entry->decoded_size();
        // A different type, or two stated sizes that differ, proves a change without reading. If
        // either size is unknown, both files are read and compared.
        const bool differ_without_reading =
            pair.old_entry->type != pair.new_entry->type || (old_size && new_size && *old_size != *new_size);
        if (differ_without_reading) {
            auto old_version = version_of(DiffSide::Old, *pair.old_entry);
            if (!old_version) return std::unexpected(std::move(old_version.error()));
            auto new_version = version_of(DiffSide::New, *pair.new_entry);
            if (!new_version) return std::unexpected(std::move(new_version.error()));
            result.change = FileChange::Changed;
            result.old_version = *old_version;
            result.new_version = *new_version;
            return result;
        }
        auto old_bytes = read(DiffSide::Old, *pair.old_entry);
        if (!old_bytes) return std::unexpected(std::move(old_bytes.error()));
        auto new_bytes = read(DiffSide::New, *pair.new_entry);
        if (!new_bytes) return std::unexpected(std::move(new_bytes.error()));
        // Byte-for-byte equality decides; the versions record the decoded lengths just read.
        result.change = *old_bytes == *new_bytes ? FileChange::Unchanged : FileChange::Changed;
        result.old_version = FileVersion{pair.old_entry->type, static_cast<std::uint32_t>(old_bytes->size())};
        result.new_version = FileVersion{pair.new_entry->type, static_cast<std::uint32_t>(new_bytes->size())};
        return result;
    }

private:
    std::expected<Bytes, DiffFailure> read(DiffSide side, const ContainerEntry& entry) const {
        auto bytes = read_entry_checked(side == DiffSide::Old ? old_ : new_, entry);
        // A failed read carries its side and the entry's key.
        if (!bytes) return std::unexpected(DiffFailure{side, EntryKey::of(entry), std::move(bytes.error())});
        return std::move(*bytes);
    }
    // The type and decoded size, reading the file only when its entry does
    // not state the size (an LRS-compressed DAT file).
    std::expected<FileVersion, DiffFailure> version_of(DiffSide side, const ContainerEntry& entry) const {
        if (const auto size = entry.decoded_size()) return FileVersion{entry.type, *size};
        auto bytes = read(side, entry);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return FileVersion{entry.type, static_cast<std::uint32_t>(bytes->size())};
    }

    const Container& old_;
    const Container& new_;
};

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

std::expected<DiffCounts, DiffFailure> diff_containers(const Container& old_container, const Container& new_container,
                                                       const DiffOptions& options, const DiffReport& report) {
    PairedWalk walk(old_container, new_container, options);
    const PairComparer comparer(old_container, new_container);
    DiffCounts counts;
    std::optional<DiffFailure> failure;
    // A jobs value of 0 runs as one job.
    const unsigned jobs = std::max(1u, options.jobs);
    common::run_ordered<WorkItem, WorkResult>(
        jobs, common::InFlight{.items = jobs * kWindowPerJob, .weight = kBytesInFlight}, [&] { return walk.next(); },
        [&](WorkItem& item) -> WorkResult {
            // A walk failure becomes a failed result in its place, so every pair before it is
            // still counted and reported first.
            if (auto* stopped = std::get_if<DiffFailure>(&item)) return std::unexpected(std::move(*stopped));
            return comparer.compare(std::get<EntryPair>(item));
        },
        [&](WorkResult&& result) {
            // The first failure is kept and returning false stops delivery; the report callback's
            // own false also stops it.
            if (!result) {
                failure.emplace(std::move(result.error()));
                return false;
            }
            count(counts, result->change);
            return report(*result);
        },
        [](const WorkItem& item) -> std::uint64_t {
            const auto* pair = std::get_if<EntryPair>(&item);
            if (!pair) return 0;
            return (pair->old_entry ? pair->old_entry->size : 0) + (pair->new_entry ? pair->new_entry->size : 0);
        });
    // A failure replaces the result: counts gathered before it are not returned.
    if (failure) return std::unexpected(std::move(*failure));
    return counts;
}

}  // namespace dat
