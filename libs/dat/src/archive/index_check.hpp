#pragma once
// What an archive's index must hold beyond what opening checks, record by
// record in index order: a valid namespace without control characters, the
// one of the namespace block's span the record lies in, a key above the
// previous one (so no (namespace, id) repeats), an entry stored as it is
// storing exactly its size, and stored bytes that lie in the data region
// (after the header, before the namespace block) without sharing a byte
// with another entry's. verify reports every problem; the jobs that take
// every entry (unpack, convert, diff, Python's iteration) fail at the first
// that concerns them, and the mount answers EIO for the records concerned,
// so none of them passes on data that verify rejects.
//
// Most checks see one record at a time. Two need the whole index when it is
// out of order: a repeated key whose records lie apart, and overlapping
// stored ranges whose offsets do not ascend; after_walk() finds those with
// a second pass over the index.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dattool/dat/archive/labels.hpp"
#include "dattool/dat/archive/reader.hpp"

namespace dat {

// One problem of one record.
struct IndexProblem {
    std::uint32_t position = 0;
    std::string name;  // "{label}:{id:08X}", or "index record {n}" when its namespace is no label
    std::string what;  // one line
};

// A problem the walk sees at one record.
struct RecordProblem {
    enum class Kind { Namespace, Label, Span, Order, Size, Range, Overlap };
    Kind kind;
    std::string what;   // one line, verify's words
    std::string other;  // Order: the name of the record before it
};

class ZraIndexCheck {
public:
    explicit ZraIndexCheck(const ZraReader& reader);

    // The record's problems, for records in index order. Names are made
    // only for problems: a walk of a million sound records makes none.
    void check(std::uint32_t position, const ZraEntry& record, std::vector<RecordProblem>& problems);

    // Whether after_walk() can find anything.
    bool needs_second_pass() const { return keys_disordered_ || offsets_disordered_; }
    // The repeats and overlaps that lie apart, each at its later record in
    // index order; the error of reading the index when that fails.
    Expected<std::vector<IndexProblem>> after_walk() const;

    // "{label}:{id:08X}" or "index record {n}".
    static std::string record_name(std::uint32_t position, const ZraEntry& record,
                                   const Expected<ResourceNamespace>& ns);
    static std::string record_name(std::uint32_t position, const ZraEntry& record);

private:
    bool within_span(std::uint32_t position) const;
    void check_namespace(std::uint32_t position, const ZraEntry& record, std::vector<RecordProblem>& problems);
    void check_sizes_and_range(std::uint32_t position, const ZraEntry& record, std::vector<RecordProblem>& problems);

    const ZraReader& reader_;
    std::vector<std::string> span_labels_;
    std::size_t span_ = 0;
    EntryNamespaceLabel labels_;
    // The namespace bytes whose label was last checked for control
    // characters, and what that found: the index is sorted by namespace.
    std::optional<ResourceNamespace::Raw> checked_label_;
    std::optional<std::string> label_problem_;
    std::optional<ZraEntry> previous_;
    bool namespace_sound_ = false;  // the previous record had no namespace problem
    std::uint32_t previous_position_ = 0;
    bool keys_disordered_ = false;
    // Stored ranges: the data region, and the furthest end so far with the
    // entry it belongs to, while offsets ascend.
    std::uint64_t data_end_ = 0;
    std::uint64_t last_offset_ = 0;
    std::uint64_t furthest_end_ = 0;
    ZraEntry furthest_record_;
    std::uint32_t furthest_position_ = 0;
    bool offsets_disordered_ = false;
    std::uint32_t first_descent_ = 0;  // the first record whose offset is below the one before
};

}  // namespace dat
