#pragma once
// Finding a weenie class id in every weenie table of a container, as
// weenie-find reports it.

#include <cstdint>
#include <vector>

#include "dattool/dat/container.hpp"
#include "dattool/dat/records/weenie.hpp"
#include "dattool/dat/table_candidates.hpp"

namespace dat {

// A table that holds the class id, and the weenie it holds under it.
struct WeenieHit {
    TableCandidate table;
    Weenie weenie;
};

struct WeenieSearch {
    std::uint32_t wcid = 0;
    std::uint64_t tables_scanned = 0;  // the candidates, read or not
    std::vector<WeenieHit> hits;       // in the candidates' order
};

// Reads and decodes every table candidate (table_candidates.hpp) and keeps
// those that hold `wcid`. A table that cannot be read or decoded is skipped
// without a word, and so is every table once the tables read so far add up
// to the container's length: the tables of a sound container never share
// stored bytes, so only a crafted file pointing many entries at the same
// bytes gets there, and reading them all again would cost far more than
// the file is long. Never fails.
WeenieSearch find_weenie(const Container& container, std::uint32_t wcid);

}  // namespace dat
