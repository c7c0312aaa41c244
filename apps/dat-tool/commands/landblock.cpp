// landblock: a landblock's header and heightmap and, when the container
// holds its info record, its object and building counts and buildings.
// With --json the whole of both records, as one document.

#include "commands/file_command.hpp"
#include "dattool/common/math.hpp"
#include "dattool/dat/records/landblock.hpp"
#include "dattool/dat/well_known.hpp"
#include "dattool/tools/record_json.hpp"
#include "json_output.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

constexpr std::size_t kGridSide = 9;

void print_cell_landblock(const dat::CellLandblock& block) {
    auto& out = standard_output();
    out.print("Landblock ID:   {:08X}\n", block.id);
    out.print("Has Objects:     {}\n", block.has_objects != 0);
    out.print("Terrain Vertices: {}\n", block.terrain.size());
    out.print("Height Vertices:  {}\n", block.height.size());
    out.print("\nHeightmap (9x9):\n");
    // Vertex (column c, row r) is stored at r + 9c; the top line is row 8.
    for (std::size_t line = 0; line < kGridSide; ++line) {
        const std::size_t row = kGridSide - 1 - line;
        std::string text;
        for (std::size_t column = 0; column < kGridSide; ++column) {
            text += fmt::format("{:3} ", block.height[row + kGridSide * column]);
        }
        out.print("{}\n", text);
    }
}

void print_landblock_info(std::uint32_t info_id, const dat::LandblockInfo& info) {
    auto& out = standard_output();
    out.print("\nLandblock Info ({:08X}):\n", info_id);
    out.print("Objects:   {}\n", info.objects.size());
    out.print("Buildings: {}\n", info.buildings.size());
    for (const auto& building : info.buildings) {
        out.print("  Building model: {:08X} at {}\n", building.model_id, common::diagnostic_text(building.frame.origin));
    }
}

// The cell landblock's members and "info": the info record's, or null.
tools::json::Object landblock_document(std::uint32_t cell_id, const dat::CellLandblock& block,
                                       std::uint32_t info_id, const std::optional<dat::LandblockInfo>& info) {
    auto document = tools::cell_landblock_json(cell_id, block);
    tools::json::Value info_value = tools::json::Null{};
    if (info) info_value = tools::landblock_info_json(info_id, *info);
    document.push_back({"info", std::move(info_value)});
    return document;
}

class Landblock final : public FileCommand {
    void declare_more(Arguments& arguments) override { arguments.json(json_); }

    // The text shows the cell part before the info record is decoded, so
    // it stays printed when that fails; the JSON document is all or nothing.
    CommandResult run_on(const dat::Container& container, std::uint32_t id) override {
        const std::uint32_t cell_id = dat::cell_landblock_id(id);
        const auto cell_bytes = checked(container.read_file(namespace_label(), cell_id, dat::DataChecks::DatClassic));
        if (!cell_bytes) return std::unexpected(cell_bytes.error());
        const auto block = dat::CellLandblock::unpack(*cell_bytes);
        if (!block) return std::unexpected(block.error());
        if (!json_) print_cell_landblock(*block);

        // A block without an info record ends here, successfully.
        const std::uint32_t info_id = dat::landblock_info_id(cell_id);
        std::optional<dat::LandblockInfo> info;
        if (const auto info_bytes = container.read_file(namespace_label(), info_id, dat::DataChecks::DatClassic)) {
            auto decoded = dat::LandblockInfo::unpack(*info_bytes);
            if (!decoded) return std::unexpected(decoded.error());
            info = std::move(*decoded);
        }
        if (json_) return print_json_document(landblock_document(cell_id, *block, info_id, info));
        if (info) print_landblock_info(info_id, *info);
        return {};
    }

    bool json_ = false;
};

}  // namespace

extern const CommandInfo landblock_command = command<Landblock>("landblock", "Inspect a Landblock");

}  // namespace app
