/*
 * Reads records by id from a container with the classic data checks and unpacks them, each
 * function treating failures its own way: a weenie that cannot be read or unpacked becomes an
 * empty optional, a cell landblock's read error is passed on, and a landblock info that cannot be
 * read counts as absent while one that fails to unpack is an error. read_landblock joins a cell
 * landblock and its info into one LandblockRecords.
 */
#include "dattool/dat/record_files.hpp"

#include <utility>

#include "dattool/dat/well_known.hpp"

namespace dat {

std::optional<Weenie> read_weenie_file(const Container& container, std::optional<std::string_view> namespace_label,
                                       std::uint32_t id) {
    const auto bytes = container.read_file(namespace_label, id, DataChecks::DatClassic);
    if (!bytes) return std::nullopt;
    auto weenie = Weenie::unpack(*bytes);
    if (!weenie) return std::nullopt;
    return std::move(*weenie);
}

Expected<CellLandblock> read_cell_landblock(const Container& container,
                                            std::optional<std::string_view> namespace_label, std::uint32_t cell_id) {
    const auto bytes = container.read_file(namespace_label, cell_id, DataChecks::DatClassic);
    if (!bytes) return fail(bytes.error());
    return CellLandblock::unpack(*bytes);
}

Expected<std::optional<LandblockInfo>> read_landblock_info(const Container& container,
                                                           std::optional<std::string_view> namespace_label,
                                                           std::uint32_t info_id) {
    const auto bytes = container.read_file(namespace_label, info_id, DataChecks::DatClassic);
    // Any read failure, not only a missing file, is reported here as no info record, so
    // read_landblock still succeeds without it.
    if (!bytes) return std::nullopt;
    auto info = LandblockInfo::unpack(*bytes);
    if (!info) return fail(std::move(info.error()));
    return std::optional(std::move(*info));
}

Expected<LandblockRecords> read_landblock(const Container& container, std::optional<std::string_view> namespace_label,
                                          std::uint32_t id) {
    LandblockRecords records;
    records.cell_id = cell_landblock_id(id);
    // The info id is derived from the cell id computed just above rather than from `id` itself.
    records.info_id = landblock_info_id(records.cell_id);
    auto cell = read_cell_landblock(container, namespace_label, records.cell_id);
    if (!cell) return fail(std::move(cell.error()));
    records.cell = *cell;
    auto info = read_landblock_info(container, namespace_label, records.info_id);
    if (!info) return fail(std::move(info.error()));
    records.info = std::move(*info);
    return records;
}

}  // namespace dat
