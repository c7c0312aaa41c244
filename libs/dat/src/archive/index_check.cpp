/*
 * Walks an archive's index records in order through check(), which compares each record with the
 * previous one and keeps running state: the current namespace span, a cached label verdict, the
 * last offset, and the furthest stored end so far. Repeated keys between neighbours and overlaps
 * are found during that walk while offsets keep ascending. Once keys fall out of order or an
 * offset goes down, a flag is set, and after_walk() reads the whole index again. It sorts keys and
 * ranges, finds the problems the walk could not see, and reads the names of the records involved
 * from the reader.
 */
#include "archive/index_check.hpp"
#include "archive/index_writer.hpp"
#include "verify_words.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include <fmt/format.h>

namespace dat {
namespace {

std::string overlap(const std::string& other) { return "shares stored bytes with " + other; }

}  // namespace

ZraIndexCheck::ZraIndexCheck(const ZraReader& reader) : reader_(reader) {
    for (const auto& span : reader.namespace_spans()) {
        auto ns = ResourceNamespace::from_bytes(span.namespace_bytes);  // valid: checked at open
        // An empty label is stored when parsing fails, so span_labels_ stays index-aligned with
        // namespace_spans().
        span_labels_.emplace_back(ns ? ns->as_str() : std::string_view());
    }
    // The data region ends where the metadata begins, just before index_offset.
    data_end_ = reader.header().index_offset - reader.header().metadata_size;  // checked at open not to underflow
}

// A label whose control characters would break the report line is not
// shown.
std::string ZraIndexCheck::record_name(std::uint32_t position, const ZraEntry& record,
                                       const Expected<ResourceNamespace>& ns) {
    // A record whose namespace is invalid or unprintable is named by its index position instead.
    if (!ns || has_control_character(ns->as_str())) return fmt::format("index record {}", position);
    return fmt::format("{}:{:08X}", ns->as_str(), record.file_id);
}

std::string ZraIndexCheck::record_name(std::uint32_t position, const ZraEntry& record) {
    return record_name(position, record, record.namespace_id());
}

void ZraIndexCheck::check(std::uint32_t position, const ZraEntry& record, std::vector<RecordProblem>& problems) {
    using Kind = RecordProblem::Kind;
    // A record in the namespace of the one before, which had no namespace
    // problem, in the same span has none either: the index is sorted by
    // namespace, so that is nearly every record, and it costs one compare.
    const bool same_namespace = previous_ && same_namespace_bytes(previous_->namespace_bytes, record.namespace_bytes);
    // The namespace is checked again whenever the record changes namespace, the previous record
    // had a namespace problem, or the record leaves the current span.
    if (!same_namespace || !namespace_sound_ || !within_span(position)) {
        const std::size_t before = problems.size();
        check_namespace(position, record, problems);
        // A record is marked sound only if check_namespace added no problem for it.
        namespace_sound_ = problems.size() == before;
    }
    if (previous_) {
        // The result is -1, 0 or 1. For example, a previous id of 5 followed by 3 within one
        // namespace gives 1, which means out of order.
        const int order = same_namespace ? (previous_->file_id < record.file_id ? -1 : previous_->file_id > record.file_id)
                                         : compare_entry_keys(*previous_, record);
        if (order == 0) {
            // This assumes positions arrive consecutively, so the previous record sits at position
            // - 1.
            problems.push_back({Kind::Order, fmt::format("repeats index record {}", position - 1),
                                record_name(previous_position_, *previous_)});
        }
        if (order > 0) {
            keys_disordered_ = true;
            std::string previous = record_name(previous_position_, *previous_);
            problems.push_back({Kind::Order, fmt::format("is out of order after {}", previous), previous});
        }
    }
    // This is updated after the order comparison, so each record is compared only with the one
    // directly before it.
    previous_ = record;
    previous_position_ = position;
    check_sizes_and_range(position, record, problems);
}

bool ZraIndexCheck::within_span(std::uint32_t position) const {
    const auto& spans = reader_.namespace_spans();
    // The unsigned subtraction wraps for a position below start_index, so that case is false. With
    // start 10 and count 4, only positions 10 to 13 are within the span.
    return span_ < spans.size() && position - spans[span_].start_index < spans[span_].entry_count;
}

// The record's namespace: a valid label, printable, of the namespace
// block's span the record lies in.
void ZraIndexCheck::check_namespace(std::uint32_t position, const ZraEntry& record,
                                    std::vector<RecordProblem>& problems) {
    using Kind = RecordProblem::Kind;
    auto ns = labels_.checked_namespace_of(record);
    if (!ns) problems.push_back({Kind::Namespace, one_line(ns.error().message()), {}});
    if (ns) {
        // The control-character test runs only when the namespace bytes change. Records that
        // follow in the same namespace reuse label_problem_.
        if (!checked_label_ || !same_namespace_bytes(*checked_label_, record.namespace_bytes)) {
            checked_label_ = record.namespace_bytes;
            auto plain = refuse_control_characters((*ns)->as_str());
            label_problem_ = plain ? std::nullopt : std::optional(plain.error().message());
        }
        if (label_problem_) problems.push_back({Kind::Label, *label_problem_, {}});
    }

    const auto& spans = reader_.namespace_spans();
    while (span_ < spans.size() && position - spans[span_].start_index >= spans[span_].entry_count) ++span_;
    if (span_ < spans.size() && !same_namespace_bytes(spans[span_].namespace_bytes, record.namespace_bytes)) {
        problems.push_back(
            {Kind::Span, fmt::format("lies in the span of namespace {} in the namespace block", span_labels_[span_]), {}});
    }
}

// What the record says of its stored bytes: sizes that agree, and a range
// that stays in the data region and shares no byte with another's.
void ZraIndexCheck::check_sizes_and_range(std::uint32_t position, const ZraEntry& record,
                                          std::vector<RecordProblem>& problems) {
    using Kind = RecordProblem::Kind;
    if (!record.compressed() && record.comp_size != record.size) {
        problems.push_back({Kind::Size,
                            fmt::format("not compressed, but comp_size {} differs from size {}", record.comp_size,
                                        record.size),
                            {}});
    }
    // Stored bytes: an empty entry has none to misplace, and a range that
    // leaves the file is the read's error.
    if (record.comp_size > 0 && record.offset <= UINT64_MAX - record.comp_size &&
        record.offset + record.comp_size <= reader_.file_len()) {
        const std::uint64_t end = record.offset + record.comp_size;
        if (record.offset < ZraHeader::kSize) {
            problems.push_back({Kind::Range, fmt::format("stored bytes at {} reach into the header", record.offset), {}});
        } else if (end > data_end_ && record.offset < reader_.header().index_offset +
                                                          std::uint64_t{reader_.header().entry_count} * ZraEntry::kSize) {
            problems.push_back({Kind::Range,
                                fmt::format("stored bytes at {}..{} reach into the namespace block or the index",
                                            record.offset, end),
                                {}});
        }
        // Only the first descent is recorded. first_descent_ marks where the walk's overlap
        // tracking stopped.
        if (record.offset < last_offset_ && !offsets_disordered_) {
            offsets_disordered_ = true;
            first_descent_ = position;
        }
        last_offset_ = record.offset;
        // While offsets ascend, comparing against the furthest end is enough. For example, A at
        // 100..200 followed by B at 150..160 reports B overlapping A. After a descent, after_walk
        // takes over.
        if (!offsets_disordered_) {
            if (record.offset < furthest_end_) {
                problems.push_back({Kind::Overlap, overlap(record_name(furthest_position_, furthest_record_)), {}});
            }
            if (end > furthest_end_) {
                furthest_end_ = end;
                furthest_record_ = record;
                furthest_position_ = position;
            }
        }
    }
}

Expected<std::vector<IndexProblem>> ZraIndexCheck::after_walk() const {
    std::vector<IndexProblem> found;
    // With neither flag set, the walk has already seen every problem, and the index is not read
    // again.
    if (!needs_second_pass()) return found;
    struct Key {
        std::uint32_t ns;
        std::uint32_t id;
        std::uint32_t position;
        auto operator<=>(const Key&) const = default;
    };
    struct Range {
        std::uint64_t offset;
        std::uint64_t end;
        std::uint32_t position;
        auto operator<=>(const Range&) const = default;
    };
    std::map<ResourceNamespace::Raw, std::uint32_t> namespaces;
    std::vector<Key> keys;
    std::vector<Range> ranges;
    ZraIndexWalker walker(reader_);
    for (;;) {
        const std::uint32_t position = walker.position();
        auto record = walker.next();
        if (!record) return fail(std::move(record.error()));
        if (!*record) break;
        const ZraEntry& r = **record;
        if (keys_disordered_) {
            // Namespaces are numbered in first-seen order. The numbers only need to be equal for
            // equal bytes so that keys can be grouped.
            const auto ns = namespaces.try_emplace(r.namespace_bytes, namespaces.size()).first->second;
            keys.push_back({ns, r.file_id, position});
        }
        if (offsets_disordered_ && r.comp_size > 0 && r.offset <= UINT64_MAX - r.comp_size &&
            r.offset + r.comp_size <= reader_.file_len()) {
            ranges.push_back({r.offset, r.offset + r.comp_size, position});
        }
    }

    // Each problem at its later record; an overlap names the other record.
    struct Found {
        std::uint32_t position;
        std::string what;
        std::optional<std::uint32_t> overlaps;
        bool operator<(const Found& other) const { return position < other.position; }
    };
    std::vector<Found> problems;
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 1; i < keys.size(); ++i) {
        const Key& earlier = keys[i - 1];
        const Key& key = keys[i];
        // Pairs next to each other were reported in the walk.
        if (key.ns == earlier.ns && key.id == earlier.id && key.position != earlier.position + 1) {
            problems.push_back({key.position, fmt::format("repeats index record {}", earlier.position), {}});
        }
    }
    std::sort(ranges.begin(), ranges.end());
    // furthest tracks the sorted range with the largest end so far, so a range that starts before
    // that end overlaps it.
    for (std::size_t i = 1, furthest = 0; i < ranges.size(); ++i) {
        const std::uint32_t a = ranges[i].position;
        const std::uint32_t b = ranges[furthest].position;
        // Overlaps among the records before the offsets first descended were
        // reported in the walk.
        if (ranges[i].offset < ranges[furthest].end && std::max(a, b) >= first_descent_) {
            // what is left empty here. It is filled from the other record's name once names are
            // read below.
            problems.push_back({std::max(a, b), {}, std::min(a, b)});
        }
        if (ranges[i].end > ranges[furthest].end) furthest = i;
    }
    // A stable sort keeps repeats ahead of overlaps at the same position, because repeats were
    // added first.
    std::stable_sort(problems.begin(), problems.end());

    // Names are read from the archive again only for records with problems, so the pass keeps just
    // positions and never whole records.
    const auto name_at = [&](std::uint32_t position) -> Expected<std::string> {
        auto record = reader_.read_entry_at(position);
        if (!record) return fail(std::move(record.error()));
        return record_name(position, *record);
    };
    for (auto& problem : problems) {
        auto name = name_at(problem.position);
        if (!name) return fail(std::move(name.error()));
        if (problem.overlaps) {
            auto other = name_at(*problem.overlaps);
            if (!other) return fail(std::move(other.error()));
            problem.what = overlap(*other);
        }
        found.push_back({problem.position, std::move(*name), std::move(problem.what)});
    }
    return found;
}

}  // namespace dat
