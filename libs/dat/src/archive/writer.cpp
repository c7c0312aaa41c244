/*
 * Collects resources in memory, keyed by namespace and file id, and later streams them into one
 * archive. add and insert check each entry as it arrives: a valid namespace, a unique key, and the
 * size and count limits. write and write_to open a ZraStreamWriter on a path or an open file and
 * hand it to write_with. write_with moves every entry out, orders them by key, feeds them to the
 * stream and finishes it. Both write calls are rvalue-qualified, and the writer's entries are
 * emptied by them.
 */
#include <algorithm>

#include "dattool/dat/archive/writer.hpp"

namespace dat {

Expected<void> ZraWriter::add(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id, Bytes data) {
    return insert(ns, file_id, type_id, std::move(data), false);
}

Expected<void> ZraWriter::insert(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id, Bytes data,
                                 bool pruned) {
    auto resource_ns = ResourceNamespace::new_(ns);
    if (!resource_ns) return fail(resource_ns.error());
    ZraKey key{*resource_ns, file_id};
    // A second entry with the same namespace and id is refused, not replaced.
    if (entries_.contains(key)) return fail(DatError::duplicate_namespaced_id(std::string(ns), file_id));
    // Refused here already, so that no archive is started that could not be read back.
    if (auto fits = zra_resource_fits(ns, file_id, data.size()); !fits) return fits;
    // Counts the entry about to be added, so a writer already at the limit refuses it.
    if (auto fits = zra_entry_count_fits(entries_.size() + 1); !fits) return fits;
    entries_.emplace(key, Item{type_id, std::move(data), pruned});
    return {};
}

Expected<void> ZraWriter::write(const std::filesystem::path& path) && {
    auto stream = ZraStreamWriter::create(path, compress);
    if (!stream) return fail(stream.error());
    return write_with(std::move(*stream));
}

Expected<void> ZraWriter::write_to(OutputFile file) && {
    auto stream = ZraStreamWriter::create(std::move(file), compress);
    if (!stream) return fail(stream.error());
    return write_with(std::move(*stream));
}

Expected<void> ZraWriter::write_with(ZraStreamWriter stream) {
    std::vector<std::pair<ZraKey, Item>> items;
    items.reserve(entries_.size());
    for (auto& [key, item] : entries_) items.emplace_back(key, std::move(item));
    entries_.clear();
    // Sorting by key fixes the order the stream receives entries, whatever order the container
    // iterates in.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    for (auto& [key, item] : items) {
        const std::string_view label = key.ns.as_str();
        auto added = item.pruned ? stream.add_pruned(label, key.file_id, item.type_id, std::move(item.data))
                                 : stream.add(label, key.file_id, item.type_id, std::move(item.data));
        // The first failing add stops the write, and the stream is dropped without being finished.
        if (!added) return added;
    }
    return std::move(stream).finish();
}

}  // namespace dat
