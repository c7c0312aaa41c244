#pragma once
// Containers over bytes in memory, optionally recording every read.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/container.hpp"
#include "dattool/dat/dat_database.hpp"
#include "support/archive_builder.hpp"
#include "support/counting_source.hpp"
#include "support/dat_builder.hpp"

namespace dat_test {

using ReadLog = std::shared_ptr<std::vector<support::ReadRecord>>;

inline dat::Container dat_container(dat::Bytes bytes, ReadLog log = std::make_shared<std::vector<support::ReadRecord>>()) {
    return dat::Container::from(
        dat::DatDatabase::from_source(std::make_unique<support::CountingSource>(std::move(bytes), log)).value());
}

inline dat::Container archive_container(dat::Bytes bytes,
                                        ReadLog log = std::make_shared<std::vector<support::ReadRecord>>()) {
    return dat::Container::from(
        dat::ZraReader::from_source(std::make_unique<support::CountingSource>(std::move(bytes), log)).value());
}

// The same contents stored every way a container can hold a file: a DAT as
// they are and LRS-compressed (1024-byte blocks), an archive raw and zstd
// compressed; DAT ids 0x06000000 + i, archive ids i and 100 + i.
inline std::vector<std::pair<std::string, dat::Container>> every_storage(const std::vector<dat::Bytes>& contents) {
    support::DatBuilder plain(1024, 1);
    support::DatBuilder lrs(1024, 1);
    support::ArchiveBuilder archive;
    for (std::uint32_t i = 0; i < contents.size(); ++i) {
        plain.add_file(0x06000000 + i, contents[i]);
        lrs.add_file(0x06000000 + i, contents[i], {.lrs = true});
        archive.add("eor/portal", i, contents[i], 6).add_compressed("eor/portal", 100 + i, contents[i], 6);
    }
    std::vector<std::pair<std::string, dat::Container>> containers;
    containers.emplace_back("plain dat", dat_container(plain.build()));
    containers.emplace_back("lrs dat", dat_container(lrs.build()));
    containers.emplace_back("archive", archive_container(archive.build().bytes));
    return containers;
}

}  // namespace dat_test
