/*
 * Renders the heights of a container's cell landblocks as one world map, either as a gray height
 * image or as a colour relief with hill shading, and draws a single landblock as a scaled gray
 * image. render_world_map walks the index, picks the cell landblocks of the chosen namespace, and
 * reads and decodes them through run_ordered. Its sink, the only place that writes them, puts each
 * decoded block into the shared HeightGrid and Coverage, or lists it as failed. Only after the
 * walk ends are the grid and coverage read: first an optional crop to the drawn blocks' bounds,
 * then Relief shades from both, or the grid hands over its own image.
 */
#include "dattool/dat/workflows/world_map.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "dattool/common/ordered_pipeline.hpp"
#include "dattool/dat/well_known.hpp"
#include "dattool/dat/workflows/unpack.hpp"
#include "verify_words.hpp"
#include "workflows/walk_entries.hpp"

namespace dat {
namespace {

constexpr std::uint32_t kLastVertex = kWorldMapSide - 1;           // 2040
// Neighbouring blocks share their edge vertices, so block x starts at vertex kStep * x, not
// kLandblockGridSide * x.
constexpr std::uint32_t kStep = kLandblockGridSide - 1;            // vertex steps a block spans
constexpr std::uint32_t kBlocksPerSide = 256;

// An id's top byte is the block column and its next byte the block row, so both fit in 0..255 and
// index drawn_ within kBlocksPerSide.
std::uint32_t block_x(std::uint32_t id) { return id >> 24; }
std::uint32_t block_y(std::uint32_t id) { return (id >> 16) & 0xFF; }
bool is_cell_landblock(std::uint32_t id) { return (id & kLandblockLowMask) == kCellLandblockLow; }

// The landblocks drawn, by position: what tells a vertex of height 0 from
// one that no landblock covers, and the rectangle a cropped map keeps.
class Coverage {
public:
    // Adding the same id twice sets the same flag again and leaves the bounds as they were.
    void add(std::uint32_t id) {
        const std::uint32_t x = block_x(id);
        const std::uint32_t y = block_y(id);
        drawn_[x * kBlocksPerSide + y] = true;
        min_x_ = std::min(min_x_, x);
        max_x_ = std::max(max_x_, x);
        min_y_ = std::min(min_y_, y);
        max_y_ = std::max(max_y_, y);
    }
    // The bounds start inverted (min 256, max 0), so min exceeds max until the first add.
    bool empty() const { return min_x_ > max_x_; }

    // Whether a drawn landblock holds grid vertex (column, row): the block
    // it starts, or on a shared edge the block before it.
    bool covers(std::uint32_t column, std::uint32_t row) const {
        // A column that is a multiple of kStep, other than 0, is the last vertex of block column -
        // 1 and the first of the next; for example column 3 * kStep gives x0 = 2 and x1 = 3, while
        // column 0 gives x0 = x1 = 0.
        const std::uint32_t x1 = column / kStep;
        const std::uint32_t x0 = column % kStep == 0 && column > 0 ? x1 - 1 : x1;
        const std::uint32_t y1 = row / kStep;
        const std::uint32_t y0 = row % kStep == 0 && row > 0 ? y1 - 1 : y1;
        // Trying all four pairs covers a corner vertex shared by four blocks.
        return drawn(x0, y0) || drawn(x0, y1) || drawn(x1, y0) || drawn(x1, y1);
    }

    std::uint32_t min_x() const { return min_x_; }
    std::uint32_t max_x() const { return max_x_; }
    std::uint32_t min_y() const { return min_y_; }
    std::uint32_t max_y() const { return max_y_; }

private:
    bool drawn(std::uint32_t x, std::uint32_t y) const { return drawn_[x * kBlocksPerSide + y]; }

    // Indexed x * kBlocksPerSide + y, the same order add() and drawn() use.
    std::vector<bool> drawn_ = std::vector<bool>(kBlocksPerSide * kBlocksPerSide);
    std::uint32_t min_x_ = kBlocksPerSide, max_x_ = 0, min_y_ = kBlocksPerSide, max_y_ = 0;
};

// A rectangle of grid vertices, bounds included.
struct GridRect {
    std::uint32_t left = 0, right = kLastVertex, bottom = 0, top = kLastVertex;

    std::uint32_t width() const { return right - left + 1; }
    std::uint32_t height() const { return top - bottom + 1; }
};

// Precondition: the coverage is not empty, or the inverted bounds give a nonsense rectangle. Each
// block spans kStep * x to kStep * x + kStep; the far edges are clamped to kLastVertex. For
// example, blocks in columns 2 to 4 give left 2 * kStep and right 5 * kStep.
GridRect bounds_of(const Coverage& coverage) {
    return {kStep * coverage.min_x(), std::min(kStep * coverage.max_x() + kStep, kLastVertex), kStep * coverage.min_y(),
            std::min(kStep * coverage.max_y() + kStep, kLastVertex)};
}

// The whole grid's heights, grid row 2040 as the top image row.
class HeightGrid {
public:
    // Rows are flipped so that grid row r lands in image row kLastVertex - r, putting north at the
    // top. A vertex on a shared edge keeps the height of whichever block the sink draws last. The
    // loop bounds stop at kLastVertex, so the grid is never overrun.
    void draw(std::uint32_t id, const CellLandblock& block) {
        const std::uint32_t left = kStep * block_x(id);
        const std::uint32_t bottom = kStep * block_y(id);
        for (std::uint32_t c = 0; c < kLandblockGridSide && left + c <= kLastVertex; ++c) {
            for (std::uint32_t r = 0; r < kLandblockGridSide && bottom + r <= kLastVertex; ++r) {
                image_.row(kLastVertex - (bottom + r))[left + c] = block.height_at(c, r);
            }
        }
    }
    // This uses the same row flip as draw().
    std::uint8_t at(std::uint32_t column, std::uint32_t row) const { return image_.row(kLastVertex - row)[column]; }

    // The gray map of `rect`; the grid itself when that is all of it.
    Image take(const GridRect& rect) && {
        // A full-grid rect moves the image out, which is why take() needs an rvalue and the grid
        // is unusable afterwards.
        if (rect.width() == kWorldMapSide && rect.height() == kWorldMapSide) return std::move(image_);
        Image cut = Image::blank(rect.width(), rect.height(), Image::Format::Gray);
        for (std::uint32_t y = 0; y < cut.height; ++y) {
            // Image row y is grid row rect.top - y, stored at image_ row kLastVertex - (rect.top -
            // y).
            const std::uint8_t* from = image_.row(kLastVertex - (rect.top - y)) + rect.left;
            std::copy(from, from + cut.width, cut.row(y));
        }
        return cut;
    }

private:
    Image image_ = Image::blank(kWorldMapSide, kWorldMapSide, Image::Format::Gray);
};

// --- relief -----------------------------------------------------------------

struct Rgb {
    double r, g, b;
};

// Colours by height byte, blended linearly between the stops.
struct RampStop {
    double height;
    Rgb colour;
};
// ramp_colour searches the stops in order, so their heights must ascend.
constexpr std::array<RampStop, 9> kRamp{{
    {0, {16, 42, 96}},       // deep water
    {44, {40, 98, 168}},     // shallow water
    {52, {206, 196, 146}},   // shore
    {64, {116, 166, 84}},    // meadow
    {140, {46, 110, 48}},    // forest
    {190, {124, 116, 76}},   // upland
    {215, {128, 104, 84}},   // rock
    {238, {176, 170, 164}},  // scree
    {255, {250, 250, 252}},  // snow
}};

// Example: height 48 falls between the stops at 44 and 52, so t = 0.5, giving (123, 147, 157). A
// byte height is at most 255, so the loop always returns; the fallback serves only larger values.
Rgb ramp_colour(double height) {
    for (std::size_t i = 1; i < kRamp.size(); ++i) {
        if (height <= kRamp[i].height) {
            const auto& [h0, c0] = kRamp[i - 1];
            const auto& [h1, c1] = kRamp[i];
            const double t = (height - h0) / (h1 - h0);
            return {c0.r + t * (c1.r - c0.r), c0.g + t * (c1.g - c0.g), c0.b + t * (c1.b - c0.b)};
        }
    }
    return kRamp.back().colour;
}

// Lambert shading under a light from the north-west, 45 degrees above the
// horizon, relative to flat ground (1.0). Heights are exaggerated: a
// height byte is a small step beside the distance between two vertices,
// and gentle hills would not show.
double shading(double rise_east, double rise_north) {
    constexpr double kExaggeration = 0.5;
    constexpr double kAmbient = 0.35;
    // The ground's normal is (-k dh/dx, -k dh/dy, 1) for the exaggerated surface z = k h.
    const double nx = -kExaggeration * rise_east;
    const double ny = -kExaggeration * rise_north;
    const double length = std::sqrt(nx * nx + ny * ny + 1.0);
    // The light's direction (east, north, up): (-1, 1, sqrt 2) / 2.
    const double lit = (-0.5 * nx + 0.5 * ny + std::sqrt(0.5)) / length;
    // Flat ground gives lit = sqrt(0.5) and so exactly 1.0. A slope facing away falls to kAmbient
    // (0.35). A slope facing the light reaches about 1.27, which channel() clamps.
    return kAmbient + (1.0 - kAmbient) * std::max(lit, 0.0) / std::sqrt(0.5);
}

// The value is rounded to the nearest integer, then clamped to 0..255.
std::uint8_t channel(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

class Relief {
public:
    // Keeps references only: the grid and coverage must outlive the Relief.
    Relief(const HeightGrid& heights, const Coverage& coverage) : heights_(heights), coverage_(coverage) {}

    Image draw(const GridRect& rect) const {
        Image image = Image::blank(rect.width(), rect.height(), Image::Format::Rgb);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            std::uint8_t* out = image.row(y);
            const std::uint32_t row = rect.top - y;
            for (std::uint32_t column = rect.left; column <= rect.right; ++column, out += 3) {
                if (!coverage_.covers(column, row)) continue;  // stays black
                const double height = heights_.at(column, row);
                // These are central differences over two vertex steps, halved. A missing neighbour
                // uses the vertex's own height. At column 0, for instance, column - 1 wraps to the
                // largest uint32, height_or() returns own, and the slope becomes half a one-sided
                // difference.
                const double rise_east = (height_or(column + 1, row, height) - height_or(column - 1, row, height)) / 2;
                const double rise_north = (height_or(column, row + 1, height) - height_or(column, row - 1, height)) / 2;
                const Rgb colour = ramp_colour(height);
                const double light = shading(rise_east, rise_north);
                out[0] = channel(colour.r * light);
                out[1] = channel(colour.g * light);
                out[2] = channel(colour.b * light);
            }
        }
        return image;
    }

private:
    // A neighbour's height, or `own` past the grid or the drawn land (a
    // column or row of -1 wraps past the grid too).
    double height_or(std::uint32_t column, std::uint32_t row, double own) const {
        if (column > kLastVertex || row > kLastVertex || !coverage_.covers(column, row)) return own;
        return heights_.at(column, row);
    }

    const HeightGrid& heights_;
    const Coverage& coverage_;
};

// --- reading ----------------------------------------------------------------

struct Pending {
    ContainerEntry entry;
    std::uint64_t ordinal = 0;  // its place among all entries, from 1
};

struct Decoded {
    ContainerEntry entry;
    std::uint64_t ordinal = 0;
    // Holds either the decoded block or the read or decode error, so one bad file does not stop
    // the map.
    Expected<CellLandblock> block;
};

// Moves the entry out of pending; pending is not read again.
Decoded decode(const Container& container, Pending& pending) {
    auto bytes = container.read(pending.entry);
    if (!bytes) return {std::move(pending.entry), pending.ordinal, fail(std::move(bytes.error()))};
    return {std::move(pending.entry), pending.ordinal, CellLandblock::unpack(*bytes)};
}

// The entries to draw: the cell landblocks of the chosen namespace.
JobResult<UnpackLayout> layout_of(const Container& container, const std::optional<std::string>& namespace_label) {
    auto layout = UnpackLayout::of(container, namespace_label);
    if (!layout) return job_failure(std::move(layout.error()));
    // A per-namespace layout is refused because all blocks share one grid, and blocks from
    // different namespaces would overwrite each other.
    if (layout->per_namespace()) {
        return job_failure(DatError::other("the archive holds several namespaces; name the one to draw"));
    }
    return std::move(*layout);
}

DatError no_landblocks(const std::optional<std::string>& namespace_label) {
    return DatError::other(namespace_label
                               ? fmt::format("no cell landblocks (file ids ending in FFFF) in namespace {}",
                                             *namespace_label)
                               : std::string("no cell landblocks (file ids ending in FFFF) in the container"));
}

}  // namespace

JobResult<WorldMap> render_world_map(const Container& container, const WorldMapOptions& options,
                                     const ProgressCallback& progress) {
    auto layout = layout_of(container, options.namespace_label);
    if (!layout) return std::unexpected(std::move(layout.error()));

    WorldMap map;
    HeightGrid heights;
    Coverage coverage;
    auto walker = container.walk(WalkChecks::Strict);
    std::uint64_t ordinal = 0;
    std::optional<JobError> walk_failure;
    JobProgress done{.files_total = container.file_count()};
    // The producer counts every entry in ordinal and stops at the walk's end or at an unreadable
    // record. Only cell landblocks of the namespace go on to decode.
    common::run_ordered<Pending, Decoded>(
        options.jobs, files_and_bytes_in_flight(options.jobs),
        [&]() -> std::optional<Pending> {
            for (;;) {
                auto entry = next_entry(walker, walk_failure);
                if (!entry) return std::nullopt;
                ++ordinal;
                // ordinal counts all entries, not just landblocks, so files_done measures progress
                // through the whole index.
                if (layout->selects(*entry) && is_cell_landblock(entry->id)) return Pending{std::move(*entry), ordinal};
            }
        },
        [&](Pending& pending) { return decode(container, pending); },
        [&](Decoded&& decoded) {
            const std::uint32_t id = decoded.entry.id;
            if (decoded.block) {
                heights.draw(id, *decoded.block);
                coverage.add(id);
                map.drawn.push_back(id);
            } else {
                // A failed landblock is listed with a one-line message and stays undrawn and
                // uncovered.
                map.failed.push_back({id, entry_name(decoded.entry), one_line(decoded.block.error().message())});
            }
            done.files_done = decoded.ordinal;
            done.bytes_done += decoded.entry.size;
            if (progress) progress(done);
            return true;
        },
        [](const Pending& pending) -> std::uint64_t { return pending.entry.size; });
    // An unreadable index record fails the job even when blocks before it were drawn.
    if (walk_failure) return std::unexpected(std::move(*walk_failure));
    // With both lists empty, no entry matched.
    if (map.drawn.empty() && map.failed.empty()) return job_failure(no_landblocks(options.namespace_label));
    // The last landblock's ordinal can be below file_count, so the final report sets files_done to
    // the total.
    done.files_done = done.files_total;
    if (progress) progress(done);

    // Cropping needs at least one drawn block; with only failures, the full grid is kept.
    const GridRect rect = options.crop && !coverage.empty() ? bounds_of(coverage) : GridRect{};
    // left and top are the grid coordinates of the image's top-left vertex.
    map.left = rect.left;
    map.top = rect.top;
    // Only one branch runs, so Relief reads the grid before anything could move it out.
    map.image = options.style == MapStyle::Relief ? Relief(heights, coverage).draw(rect) : std::move(heights).take(rect);
    return map;
}

Image landblock_image(const CellLandblock& block, unsigned scale) {
    // A scale of 0 is treated as 1. Each vertex becomes a scale by scale square; with scale 2,
    // image rows 0 and 1 both show grid row kLandblockGridSide - 1, the top.
    scale = std::max(scale, 1u);
    const auto side = static_cast<std::uint32_t>(kLandblockGridSide * scale);
    Image image = Image::blank(side, side, Image::Format::Gray);
    for (std::uint32_t y = 0; y < side; ++y) {
        const std::size_t row = kLandblockGridSide - 1 - y / scale;
        for (std::uint32_t x = 0; x < side; ++x) image.row(y)[x] = block.height_at(x / scale, row);
    }
    return image;
}

}  // namespace dat
