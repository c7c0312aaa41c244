#include "dattool/dat/workflows/verify.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "dattool/common/ordered_pipeline.hpp"
#include "dattool/dat/archive/labels.hpp"
#include "dattool/dat/archive/zstd_frames.hpp"
#include "dattool/dat/cursor.hpp"
#include "dattool/dat/lrs.hpp"

namespace dat {
namespace {

// One entry's problems, reported together.
struct Findings {
    std::string entry;
    std::vector<std::string> problems;
    std::uint64_t bytes = 0;  // the entry's size, for progress
};

// Problem lines are one line each; a record error's context lines join it.
std::string one_line(std::string text) {
    for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "; ");
    return text;
}

// The bytes an item's check reads.
std::uint64_t entry_weight(const ContainerEntry& entry) { return entry.stored_size; }
struct IndexedRecord;
std::uint64_t entry_weight(const IndexedRecord& indexed);

// Runs `check` over the items of `next` on the workers and reports the
// findings in the items' order.
template <class Item, class Next, class Check>
VerifySummary report_in_order(unsigned jobs, std::uint64_t total, Next&& next, Check&& check,
                              const ProblemCallback& report, const ProgressCallback& progress) {
    VerifySummary summary;
    JobProgress done{.files_total = total};
    common::run_ordered<Item, Findings>(jobs, files_and_bytes_in_flight(jobs), next, check, [&](Findings&& findings) {
        ++summary.files;
        for (auto& what : findings.problems) {
            if (report) report({findings.entry, std::move(what)});
            ++summary.problems;
        }
        ++done.files_done;
        done.bytes_done += findings.bytes;
        if (progress) progress(done);
        return true;
    }, [](const Item& item) { return entry_weight(item); });
    return summary;
}

// ---- DAT files ----

std::vector<std::string> dat_file_problems(const DatDatabase& database, const ContainerEntry& entry) {
    auto stored = database.read_file_data(static_cast<std::uint32_t>(entry.offset), entry.stored_size);
    if (!stored) return {one_line(stored.error().message())};
    if (!entry.lrs) return {};
    ByteCursor cursor(*stored);
    auto declared = cursor.u32();
    if (!declared) return {fmt::format("LRS data of {} bytes has no size field", stored->size())};
    const std::size_t decoded = decompress_lrs(*stored).size();
    if (decoded != *declared) return {fmt::format("LRS stream decodes to {} of its {} bytes", decoded, *declared)};
    return {};
}

JobResult<VerifySummary> verify_dat(const Container& container, unsigned jobs, const ProblemCallback& report,
                                    const ProgressCallback& progress) {
    const DatDatabase& database = *container.dat();
    auto walker = container.walk();  // the directory is in memory: the walk cannot fail
    return report_in_order<ContainerEntry>(
        jobs, container.file_count(),
        [&]() -> std::optional<ContainerEntry> {
            auto entry = walker.next();
            if (!entry || !*entry) return std::nullopt;
            return std::move(**entry);
        },
        [&](ContainerEntry& entry) {
            return Findings{entry_name(entry), dat_file_problems(database, entry), entry.size};
        },
        report, progress);
}

// ---- archive entries ----

int compare_keys(const ZraEntry& a, const ZraEntry& b) {
    if (const int c = std::memcmp(a.namespace_bytes.data(), b.namespace_bytes.data(), ResourceNamespace::kSize)) {
        return c;
    }
    return a.file_id < b.file_id ? -1 : a.file_id > b.file_id ? 1 : 0;
}

// "{label}:{id:08X}", or "index record {n}" when the namespace bytes `ns`
// are no label or one whose control characters would break the line.
std::string record_name(std::uint32_t position, const ZraEntry& record, const Expected<ResourceNamespace>& ns) {
    return ns && !has_control_character(ns->as_str()) ? entry_name(ns->as_str(), record.file_id)
                                                      : fmt::format("index record {}", position);
}

// An index record with what the index alone says about it.
struct IndexedRecord {
    ZraEntry record;
    std::string name;
    std::vector<std::string> problems;
};

std::uint64_t entry_weight(const IndexedRecord& indexed) { return indexed.record.comp_size; }

// The index invariants, record by record in index order: a valid namespace,
// the one of the span the record lies in, and a key above the previous one.
class IndexOrder {
public:
    explicit IndexOrder(const ZraReader& reader) : spans_(reader.namespace_spans()) {
        for (const auto& span : spans_) {
            auto ns = ResourceNamespace::from_bytes(span.namespace_bytes);  // valid: checked at open
            span_labels_.emplace_back(ns ? ns->as_str() : std::string_view());
        }
    }

    IndexedRecord check(std::uint32_t position, const ZraEntry& record) {
        IndexedRecord out{record, {}, {}};
        auto ns = labels_.namespace_of(record);
        out.name = record_name(position, record, ns);
        if (!ns) out.problems.push_back(one_line(ns.error().message()));
        if (ns) {
            if (auto plain = refuse_control_characters(ns->as_str()); !plain) {
                out.problems.push_back(plain.error().message());
            }
        }
        while (span_ < spans_.size() && position - spans_[span_].start_index >= spans_[span_].entry_count) ++span_;
        if (span_ < spans_.size() && spans_[span_].namespace_bytes != record.namespace_bytes) {
            out.problems.push_back(
                fmt::format("lies in the span of namespace {} in the namespace block", span_labels_[span_]));
        }
        if (previous_) {
            const int order = compare_keys(*previous_, record);
            if (order == 0) out.problems.push_back(fmt::format("repeats index record {}", position - 1));
            if (order > 0) {
                disordered_ = true;
                out.problems.push_back(fmt::format("is out of order after {}", previous_name_));
            }
        }
        previous_ = record;
        previous_name_ = out.name;
        return out;
    }

    // Whether some record was out of order: only then can a repeated pair
    // lie apart.
    bool disordered() const { return disordered_; }

private:
    const std::vector<ZraNamespaceIndexEntry>& spans_;
    std::vector<std::string> span_labels_;
    std::size_t span_ = 0;
    EntryNamespaceLabel labels_;
    std::optional<ZraEntry> previous_;
    std::string previous_name_;
    bool disordered_ = false;
};

// What the stored bytes say: within the file, sizes consistent with the
// flag, and a compressed entry's frames decoding to exactly `size` bytes.
void check_stored(const ZraReader& reader, IndexedRecord& indexed) {
    const ZraEntry& record = indexed.record;
    auto& problems = indexed.problems;
    if (record.compressed() && record.comp_size >= record.size) {
        problems.push_back(
            fmt::format("compressed, but comp_size {} is not below size {}", record.comp_size, record.size));
    }
    if (!record.compressed() && record.comp_size != record.size) {
        problems.push_back(
            fmt::format("not compressed, but comp_size {} differs from size {}", record.comp_size, record.size));
    }
    auto stored = reader.read_entry_stored(record);
    if (!stored) {
        problems.push_back(one_line(stored.error().message()));
        return;
    }
    if (!record.compressed()) return;
    auto decoded = zstd_decompress_explained(*stored, record.size);
    if (!decoded) {
        problems.push_back("zstd data does not decode: " + decoded.error());
    } else if (decoded->size() != record.size) {
        problems.push_back(fmt::format("zstd data decodes to {} bytes, size says {}", decoded->size(), record.size));
    }
}

// Repeated pairs that lie apart in an index out of order, each reported at
// its later record (pairs next to each other were reported in the walk).
JobResult<std::vector<VerifyProblem>> scattered_repeats(const ZraReader& reader) {
    struct Key {
        std::uint32_t ns;
        std::uint32_t id;
        std::uint32_t position;
        auto operator<=>(const Key&) const = default;
    };
    std::map<ResourceNamespace::Raw, std::uint32_t> namespaces;
    std::vector<Key> keys;
    keys.reserve(reader.header().entry_count);
    ZraIndexWalker walker(reader);
    for (;;) {
        const std::uint32_t position = walker.position();
        auto record = walker.next();
        if (!record) {
            return job_failure(std::move(record.error()), fmt::format("could not read index record {}", position));
        }
        if (!*record) break;
        const auto ns = namespaces.try_emplace((*record)->namespace_bytes, namespaces.size()).first->second;
        keys.push_back({ns, (*record)->file_id, position});
    }
    std::sort(keys.begin(), keys.end());

    std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats;  // (position, earlier position)
    for (std::size_t i = 1; i < keys.size(); ++i) {
        const Key& earlier = keys[i - 1];
        const Key& key = keys[i];
        if (key.ns == earlier.ns && key.id == earlier.id && key.position != earlier.position + 1) {
            repeats.emplace_back(key.position, earlier.position);
        }
    }
    std::sort(repeats.begin(), repeats.end());

    std::vector<VerifyProblem> problems;
    for (const auto& [position, earlier] : repeats) {
        auto record = reader.read_entry_at(position);
        if (!record) {
            return job_failure(std::move(record.error()), fmt::format("could not read index record {}", position));
        }
        problems.push_back(
            {record_name(position, *record, record->namespace_id()), fmt::format("repeats index record {}", earlier)});
    }
    return problems;
}

JobResult<VerifySummary> verify_archive(const Container& container, unsigned jobs, const ProblemCallback& report,
                                        const ProgressCallback& progress) {
    const ZraReader& reader = *container.zra();
    ZraIndexWalker walker(reader);
    IndexOrder order(reader);
    std::optional<JobError> failure;
    auto summary = report_in_order<IndexedRecord>(
        jobs, container.file_count(),
        [&]() -> std::optional<IndexedRecord> {
            const std::uint32_t position = walker.position();
            auto record = walker.next();
            if (!record) {
                failure = JobError{std::move(record.error()), fmt::format("could not read index record {}", position)};
                return std::nullopt;
            }
            if (!*record) return std::nullopt;
            return order.check(position, **record);
        },
        [&](IndexedRecord& indexed) {
            check_stored(reader, indexed);
            return Findings{std::move(indexed.name), std::move(indexed.problems), indexed.record.size};
        },
        report, progress);
    if (failure) return std::unexpected(std::move(*failure));
    if (!order.disordered()) return summary;

    auto repeats = scattered_repeats(reader);
    if (!repeats) return std::unexpected(std::move(repeats.error()));
    for (const auto& problem : *repeats) {
        if (report) report(problem);
        ++summary.problems;
    }
    return summary;
}

}  // namespace

JobResult<VerifySummary> verify(const Container& container, unsigned jobs, const ProblemCallback& report,
                                const ProgressCallback& progress) {
    jobs = std::max(jobs, 1u);
    if (container.dat()) return verify_dat(container, jobs, report, progress);
    return verify_archive(container, jobs, report, progress);
}

}  // namespace dat
