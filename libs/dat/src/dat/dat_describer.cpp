// How the text reports show a DAT: its header values in meta, a line per
// directory entry in list (the type its dataset's id scheme gives), info's
// five lines, and a missing id as a line of its own.
//
// list: "{:08X} - {:<25} - Size: {:<10} - Offset: {:08X} - Flags: {:08X}\n"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "dat/dat_backend.hpp"
#include "dattool/common/ordered_pipeline.hpp"
#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/well_known.hpp"
#include "text_columns.hpp"

namespace dat {
namespace {

constexpr std::size_t kTypeWidth = 25;
constexpr std::size_t kSizeWidth = 10;
// The listing goes out in blocks of about this size.
constexpr std::size_t kListingBlock = 256 * 1024;
constexpr std::size_t kListingSlack = 64 * 1024;

std::string_view type_label(const ContainerEntry& entry) {
    return label(dat_file_type_from_code(entry.type).value_or(DatFileType::Unknown));
}

// A line is the same text around four fields: with a label that fits its
// column, it is copied whole from a line made once for the type, and the
// fields are written over it in their places.
class DatListLines final : public ListLineWriter {
public:
    explicit DatListLines(DatasetKind dataset) : dataset_(dataset) {}

    void append(std::string& out, const ContainerEntry& entry) override {
        const TypeLine& type = line_of(entry.type);
        columns::append_written(out, type.size, [&](char* at) {
            return write(at, type, entry.id, entry.size, static_cast<std::uint32_t>(entry.offset), entry.flags);
        });
    }

    // The lines of directory records, in one go: their types first (which
    // also tells how long the longest line is), then every line.
    void append_records(std::string& out, std::span<const DatFileEntry> records) {
        std::array<const TypeLine*, kBatch> types;
        while (!records.empty()) {
            const auto batch = records.first(std::min(records.size(), kBatch));
            records = records.subspan(batch.size());
            std::size_t longest = kLineSize;
            for (std::size_t i = 0; i < batch.size(); ++i) {
                types[i] = &line_of(static_cast<std::uint32_t>(batch[i].file_type_in_dat(dataset_)));
                longest = std::max(longest, types[i]->size);
            }
            columns::append_written(out, batch.size() * longest, [&](char* at) {
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    const DatFileEntry& record = batch[i];
                    at = write(at, *types[i], record.id, record.size, record.offset, record.bit_flags);
                }
                return at;
            });
        }
    }

private:
    static constexpr std::size_t kSizeAt = 8 + 3 + kTypeWidth + 9;
    static constexpr std::size_t kOffsetAt = kSizeAt + kSizeWidth + 11;
    static constexpr std::size_t kFlagsAt = kOffsetAt + 8 + 10;
    static constexpr std::size_t kLineSize = kFlagsAt + 8 + 1;
    static constexpr std::size_t kBatch = 1024;
    // A slot per type code: one per code below 0x100, then the three larger
    // codes, then one shared by codes that name no type (all "Unknown", so
    // their lines are the same). A batch points into the slots, so no two
    // codes with different lines may share one.
    static constexpr std::size_t kTypeSlots = 0x100 + 4;
    static std::size_t slot_of(std::uint32_t code) {
        if (code < 0x100) return code;
        switch (static_cast<DatFileType>(code)) {
            case DatFileType::Iteration: return 0x100;
            case DatFileType::Custom: return 0x101;
            case DatFileType::MotionKinematics: return 0x102;
            default: return 0x103;
        }
    }

    // A type's label and, when it fits its column, its line with zero fields.
    struct TypeLine {
        std::uint32_t code = 0;
        bool made = false;
        std::size_t size = kLineSize;  // of each of its lines
        std::string_view label;
        std::array<char, kLineSize> line{};
    };

    const TypeLine& line_of(std::uint32_t code) {
        TypeLine& slot = type_lines_[slot_of(code)];
        if (slot.made && slot.code == code) return slot;
        slot.code = code;
        slot.made = true;
        slot.label = label(dat_file_type_from_code(code).value_or(DatFileType::Unknown));
        slot.size = kLineSize - kTypeWidth + std::max(kTypeWidth, slot.label.size());
        if (slot.size == kLineSize) write_fields(slot.line.data(), slot.label, 0, 0, 0, 0);
        return slot;
    }

    static char* write(char* at, const TypeLine& type, std::uint32_t id, std::uint32_t size, std::uint32_t offset,
                       std::uint32_t flags) {
        using namespace columns;
        if (type.size != kLineSize) return write_fields(at, type.label, id, size, offset, flags);
        std::memcpy(at, type.line.data(), kLineSize);
        put_hex8(at, id);
        put_decimal(at + kSizeAt, size);
        put_hex8(at + kOffsetAt, offset);
        put_hex8(at + kFlagsAt, flags);
        return at + kLineSize;
    }

    static char* write_fields(char* at, std::string_view type, std::uint32_t id, std::uint32_t size,
                              std::uint32_t offset, std::uint32_t flags) {
        using namespace columns;
        at = put_hex8(at, id);
        at = put(at, " - ");
        at = put_padded(at, type, kTypeWidth);
        at = put(at, " - Size: ");
        at = put_decimal_padded(at, size, kSizeWidth);
        at = put(at, " - Offset: ");
        at = put_hex8(at, offset);
        at = put(at, " - Flags: ");
        at = put_hex8(at, flags);
        *at++ = '\n';
        return at;
    }

    DatasetKind dataset_;
    std::array<TypeLine, kTypeSlots> type_lines_{};
};

class DatDescriber final : public ContainerDescriber {
public:
    explicit DatDescriber(const DatBackend& backend) : backend_(backend) {}

    Expected<void> meta_lines(const std::function<void(std::string_view)>& line) const override {
        const auto& header = backend_.database().header();
        line(fmt::format("Magic:       0x{:08X}\n", header.magic));
        line(fmt::format("Block Size:  {}\n", header.block_size));
        line(fmt::format("Dataset:     {}\n", header.dataset));
        const auto ns = backend_.dataset_namespace();
        line(fmt::format("Namespace:   {}\n", ns ? ns->as_str() : std::string_view("<unknown retail dataset>")));
        return {};
    }

    std::unique_ptr<ListLineWriter> list_lines() const override {
        return std::make_unique<DatListLines>(backend_.dataset_kind());
    }

    // Straight from the directory's runs, a batch of lines at a time: no
    // entry view and no call per line. A long listing is made in parts of
    // the walk on the machine's cores (each reading its own leaves again),
    // and written part by part in order: the same bytes as on one core.
    Expected<bool> write_listing(const std::function<void(std::string_view)>& write) const override {
        const DatDatabase& database = backend_.database();
        const std::size_t runs = database.run_count();
        const unsigned jobs = listing_jobs(runs);
        std::vector<PartLister> listers;
        for (unsigned i = 0; i < jobs; ++i) {
            listers.push_back({database.entries(), DatListLines(backend_.dataset_kind())});
        }
        if (jobs == 1) {
            std::string block = SparedBlocks::fresh();
            auto listed = list_part(listers[0], {0, SIZE_MAX}, block, [&](std::string& full) { write(full); });
            if (!listed) return fail(std::move(listed.error()));
            return true;
        }
        std::optional<DatError> failure;
        std::size_t next_run = 0;
        SparedBlocks spared;
        common::run_ordered<RunRange, ListedPart>(
            jobs, 2 * std::size_t{jobs},
            [&]() -> std::optional<RunRange> {
                if (next_run >= runs) return std::nullopt;
                const RunRange part{next_run, std::min(runs, next_run + kRunsPerPart)};
                next_run = part.end;
                return part;
            },
            [&](RunRange& part, unsigned worker) {
                ListedPart listed;
                std::string block = spared.take();
                auto done = list_part(listers[worker], part, block, [&](std::string& full) {
                    listed.blocks.emplace_back().swap(full);
                    full = spared.take();
                });
                spared.give(std::move(block));  // the room taken after the last block
                if (!done) listed.failure = std::move(done.error());
                return listed;
            },
            [&](ListedPart&& part) {
                for (std::string& block : part.blocks) {
                    write(block);
                    spared.give(std::move(block));
                }
                if (!part.failure) return true;
                failure = std::move(part.failure);
                return false;
            });
        if (failure) return fail(std::move(*failure));
        return true;
    }

    Expected<std::string> info_text(const ContainerEntry& entry) const override {
        return fmt::format("File ID: {:08X}\nType:    {}\nSize:    {}\nOffset:  {:08X}\nFlags:   {:08X}\n", entry.id,
                           type_label(entry), entry.size, entry.offset, entry.flags);
    }

    // A DAT reports an id it does not hold as a line, not an error.
    std::optional<std::string> missing_info_text(std::uint32_t id) const override {
        return fmt::format("File ID {:08X} not found.\n", id);
    }

    // A DAT's files are named by their ids alone.
    std::string export_file_name(const ContainerEntry& entry) const override { return id_file_name(entry.id, "bin"); }

private:
    // Runs (a leaf's entries each, mostly) listed as one part: a few
    // thousand lines, a few hundred KiB of text.
    static constexpr std::size_t kRunsPerPart = 256;

    struct RunRange {
        std::size_t first;
        std::size_t end;
    };
    // What a thread keeps from part to part: the window it reads leaves
    // through and the lines it made for each type.
    struct PartLister {
        DatDatabase::EntryStream stream;
        DatListLines lines;
    };
    struct ListedPart {
        std::vector<std::string> blocks;
        std::optional<DatError> failure;  // after the blocks' lines
    };

    // Blocks written out, kept for the next lines: fresh memory for every
    // block would cost more (its pages faulted in and cleared) than the
    // lines themselves. As many as the parts in flight hold, no more.
    class SparedBlocks {
    public:
        std::string take() {
            {
                const std::lock_guard lock(mutex_);
                if (!blocks_.empty()) {
                    std::string block = std::move(blocks_.back());
                    blocks_.pop_back();
                    return block;
                }
            }
            return fresh();
        }
        static std::string fresh() {
            std::string block;
            block.reserve(kListingBlock + kListingSlack);
            return block;
        }
        void give(std::string block) {
            block.clear();
            const std::lock_guard lock(mutex_);
            blocks_.push_back(std::move(block));
        }

    private:
        std::mutex mutex_;
        std::vector<std::string> blocks_;
    };

    // A core per part at a time, but one for a listing of a part or two,
    // where a thread would cost more than it saves.
    static unsigned listing_jobs(std::size_t runs) {
        if (runs <= 2 * kRunsPerPart) return 1;
        return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    }

    // The lines of runs [first, end), made in `block` and handed to `emit`
    // a block at a time (it may take the block's text and leave other room
    // in its place); the blocks before a failure are emitted.
    template <class Emit>
    static Expected<void> list_part(PartLister& lister, const RunRange& part, std::string& block, Emit&& emit) {
        DatListLines& lines = lister.lines;
        for (lister.stream.restart(part.first, part.end);;) {
            const auto run = lister.stream.next();
            if (!run) {
                emit(block);
                return fail(run.error());
            }
            if (run->empty()) break;
            // A tree sorted at open comes as one run: it is cut to blocks.
            for (auto rest = *run; !rest.empty();) {
                const auto piece = rest.first(std::min(rest.size(), kListingBlock / 128));
                rest = rest.subspan(piece.size());
                lines.append_records(block, piece);
                if (block.size() >= kListingBlock) {
                    emit(block);
                    block.clear();
                }
            }
        }
        emit(block);
        return {};
    }

    const DatBackend& backend_;
};

}  // namespace

std::unique_ptr<ContainerDescriber> make_dat_describer(const DatBackend& backend) {
    return std::make_unique<DatDescriber>(backend);
}

}  // namespace dat
