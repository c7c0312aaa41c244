/*
 * Opens the container at the given path, walks every entry and adds each to a new archive writer
 * under its namespace, id and type with the entry's bytes, then writes the archive. A failed
 * `.value()` throws, and any other failure throws std::runtime_error.
 */
#include "support/converted_archive.hpp"

#include <stdexcept>

#include "dattool/dat/archive/writer.hpp"
#include "dattool/dat/container.hpp"

namespace support {

void write_converted_archive(const std::filesystem::path& container_path, const std::filesystem::path& archive,
                             bool compress) {
    const auto container = dat::Container::open(container_path).value();
    auto writer = dat::ZraWriter::new_();
    writer.compress = compress;
    for (auto walker = container.walk();;) {
        const auto entry = walker.next().value();
        // A walker step that yields no entry ends the walk.
        if (!entry) break;
        if (!entry->ns) throw std::runtime_error("a file without a namespace cannot go into an archive");
        if (!writer.add(entry->ns->as_str(), entry->id, entry->type, container.read(*entry).value())) {
            throw std::runtime_error("could not add a file");
        }
    }
    // The writer is handed over as an rvalue, so nothing may use it after this call.
    if (!std::move(writer).write(archive)) throw std::runtime_error("could not write the archive");
}

}  // namespace support
