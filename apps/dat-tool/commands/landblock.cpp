// landblock: a landblock's header and heightmap and, when the container
// holds its info record, its object and building counts and buildings.
// With --json the whole of both records, as one document. With --png the
// heights are also written as a gray image, as the map draws them.

#include "commands/fetch.hpp"
#include "commands/file_command.hpp"
#include "dattool/common/math.hpp"
#include "dattool/dat/png.hpp"
#include "dattool/dat/record_files.hpp"
#include "dattool/dat/well_known.hpp"
#include "dattool/dat/workflows/world_map.hpp"
#include "dattool/tools/record_json.hpp"
#include "json_output.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

void print_cell_landblock(const dat::CellLandblock& block) {
    auto& out = standard_output();
    out.print("Landblock ID:   {:08X}\n", block.id);
    out.print("Has Objects:     {}\n", block.has_objects != 0);
    out.print("Terrain Vertices: {}\n", block.terrain.size());
    out.print("Height Vertices:  {}\n", block.height.size());
    out.print("\nHeightmap (9x9):\n");
    // The top line is the last row.
    for (std::size_t line = 0; line < dat::kLandblockGridSide; ++line) {
        const std::size_t row = dat::kLandblockGridSide - 1 - line;
        std::string text;
        for (std::size_t column = 0; column < dat::kLandblockGridSide; ++column) {
            text += fmt::format("{:3} ", block.height_at(column, row));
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

// Pixels a vertex of --png: the 9x9 grid becomes 72x72.
constexpr unsigned kPngScale = 8;

class Landblock final : public FileCommand {
    void declare_more(Arguments& arguments) override {
        // --json stays the last option, as in every report that offers it.
        arguments
            .path_option(png_, "--png", "OUTPUT", "Also write the heights as a gray PNG, 8x8 pixels a vertex, north up")
            .json(json_);
    }

    // The text shows the cell part before the info record is decoded, so
    // it stays printed when that fails; the JSON document is all or nothing.
    // The PNG is written once the cell landblock decodes, before anything
    // is printed: the printed report stays the same with or without it.
    CommandResult run_on(const dat::Container& container, std::uint32_t id) override {
        if (json_) {
            const auto records = checked(dat::read_landblock(container, namespace_label(), id));
            if (!records) return std::unexpected(records.error());
            if (auto written = write_png(container, records->cell); !written) return written;
            return print_json_document(tools::landblock_json(*records));
        }
        const std::uint32_t cell_id = dat::cell_landblock_id(id);
        const auto cell = checked(dat::read_cell_landblock(container, namespace_label(), cell_id));
        if (!cell) return std::unexpected(cell.error());
        if (auto written = write_png(container, *cell); !written) return written;
        print_cell_landblock(*cell);

        // A block without an info record ends here, successfully.
        const std::uint32_t info_id = dat::landblock_info_id(cell_id);
        const auto info = checked(dat::read_landblock_info(container, namespace_label(), info_id));
        if (!info) return std::unexpected(info.error());
        if (*info) print_landblock_info(info_id, **info);
        return {};
    }

    CommandResult write_png(const dat::Container& container, const dat::CellLandblock& cell) const {
        if (!png_) return {};
        dat::InputFiles inputs;
        inputs.add(container.identity());
        auto png = checked(dat::encode_png(dat::landblock_image(cell, kPngScale)));
        if (!png) return std::unexpected(png.error());
        return write_output(*png_, *png, inputs);
    }

    bool json_ = false;
    std::optional<std::filesystem::path> png_;
};

}  // namespace

extern const CommandInfo landblock_command = command<Landblock>("landblock", "Inspect a Landblock");

}  // namespace app
