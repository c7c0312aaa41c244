#pragma once
// Containers over bytes in memory, optionally recording every read.

#include <memory>
#include <vector>

#include "dattool/dat/container.hpp"
#include "support/counting_source.hpp"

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

}  // namespace dat_test
