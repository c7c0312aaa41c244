#pragma once
// The world map: the heights of every cell landblock of a container drawn
// into one image of the world's vertex grid, one pixel per height vertex.
//
// The world is 256 x 256 landblocks of 8 x 8 steps, so its grid has
// 2041 x 2041 vertices (255 * 8 + 1: a block's last column and row are the
// first of its neighbours'). Vertex (column c, row r) of landblock
// `XXYYFFFF` (x = the top byte, y = the next) is grid column 8x + c and
// grid row 8y + r; the image puts grid row 2040 at the top (north up, as
// landblock prints row 8 first). Blocks with x or y = 0xFF reach past the
// grid: their outer vertices are left out. Where neighbours share an edge
// vertex the landblock with the larger id wins; pixels no landblock covers
// are 0 (black).
//
// Entries are read on `jobs` workers and drawn on the calling thread in
// container order (ascending id within a namespace), so the larger id is
// drawn last; memory is the image and a window of landblocks in flight.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dattool/dat/container.hpp"
#include "dattool/dat/png.hpp"
#include "dattool/dat/records/landblock.hpp"
#include "dattool/dat/workflows/job.hpp"

namespace dat {

// Vertices along each side of the world's grid.
inline constexpr std::uint32_t kWorldMapSide = 255 * 8 + 1;

enum class MapStyle {
    // 8-bit grayscale: each pixel is its vertex's height byte.
    Gray,
    // 8-bit RGB for looking at, not for tools: a colour ramp by height (water,
    // shore, grass, forest, rock, snow) lit from the north-west.
    Relief,
};

struct WorldMapOptions {
    // The namespace to draw; needed only for an archive of several. A DAT
    // holds its dataset's only.
    std::optional<std::string> namespace_label;
    MapStyle style = MapStyle::Gray;
    // Only the rectangle of the landblocks drawn, instead of the whole grid.
    bool crop = false;
    unsigned jobs = 1;
};

// A cell landblock left out of the map: its entry could not be read or did
// not decode.
struct FailedLandblock {
    std::uint32_t id = 0;
    std::string entry;  // entry_name()
    std::string what;   // the error, one line
};

struct WorldMap {
    Image image;
    // The grid vertex at the image's top-left pixel: pixel (px, py) shows
    // grid column `left + px` and grid row `top - py`. Without cropping,
    // 0 and 2040.
    std::uint32_t left = 0;
    std::uint32_t top = kWorldMapSide - 1;
    std::vector<std::uint32_t> drawn;     // ids, ascending
    std::vector<FailedLandblock> failed;  // in container order
};

// Draws every cell landblock (file id low 16 bits 0xFFFF) of the container,
// walked with WalkChecks::Strict and read with DataChecks::Strict. A
// landblock that fails is left out and listed in `failed`; a container
// without cell landblocks, an archive of several namespaces without a
// chosen one, or a walk that fails is the error.
JobResult<WorldMap> render_world_map(const Container& container, const WorldMapOptions& options,
                                     const ProgressCallback& progress = {});

// One landblock's heights as a gray image, each vertex a square of
// `scale` x `scale` pixels (at least 1), in the map's orientation: row 8 at
// the top, column 0 at the left.
Image landblock_image(const CellLandblock& block, unsigned scale);

}  // namespace dat
