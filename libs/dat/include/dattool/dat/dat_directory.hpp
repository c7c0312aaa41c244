#pragma once
// The loaded directory of a DAT file: every entry, one per id, held sorted
// by id. A cell dataset has about a million entries, so the directory is a
// flat sorted array: one allocation, binary-search lookup, and iteration in
// ascending id order (which is the order the listing wants).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "dattool/dat/dat_file_entry.hpp"

namespace dat {

// A growable array of entries in one malloc'ed block. Growing calls
// realloc, which moves a large block by remapping its pages instead of
// copying them: a million entries are gathered without a second copy in
// memory and without the page faults and unmapping of each doubling.
class EntryList {
public:
    EntryList() = default;
    EntryList(const EntryList& other) { append(other.view()); }
    EntryList& operator=(const EntryList& other) {
        if (this != &other) {
            size_ = 0;
            append(other.view());
        }
        return *this;
    }
    EntryList(EntryList&& other) noexcept
        : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)), capacity_(std::exchange(other.capacity_, 0)) {}
    EntryList& operator=(EntryList&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    void append(std::span<const DatFileEntry> more);
    // Adds `count` entries to be written by the caller before any other use
    // of the list, and returns them.
    std::span<DatFileEntry> grow(std::size_t count);
    std::size_t size() const { return size_; }
    const DatFileEntry* data() const { return data_.get(); }
    std::span<const DatFileEntry> view() const { return {data_.get(), size_}; }

private:
    struct Free {
        void operator()(DatFileEntry* entries) const { std::free(entries); }
    };
    std::unique_ptr<DatFileEntry, Free> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

class DatDirectory {
public:
    using const_iterator = const DatFileEntry*;

    DatDirectory() = default;

    // Takes the entries in the order the tree walk met them; of several
    // entries with the same id the one met last is kept. `key_order` is the
    // same entries rearranged in tree order: when its ids are strictly
    // ascending (a well-formed B-tree) it is the directory, without a sort.
    static DatDirectory from_walk_order(std::vector<DatFileEntry> walk, std::vector<DatFileEntry> key_order = {});

    // Takes entries whose ids are already strictly ascending (the caller
    // has checked), as they are.
    static DatDirectory from_ascending(EntryList entries) { return DatDirectory(std::move(entries)); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.size() == 0; }
    const DatFileEntry* find(std::uint32_t id) const;
    bool contains(std::uint32_t id) const { return find(id) != nullptr; }

    // Ascending by id.
    const_iterator begin() const { return entries_.data(); }
    const_iterator end() const { return entries_.data() + entries_.size(); }
    std::span<const DatFileEntry> entries() const { return entries_.view(); }

private:
    explicit DatDirectory(EntryList entries) : entries_(std::move(entries)) {}
    EntryList entries_;
};

}  // namespace dat
