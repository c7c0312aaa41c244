// How the text reports show a DAT: its header values in meta, a line per
// directory entry in list (the type its dataset's id scheme gives), info's
// five lines, and a missing id as a line of its own.
//
// list: "{:08X} - {:<25} - Size: {:<10} - Offset: {:08X} - Flags: {:08X}\n"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "dat/dat_backend.hpp"
#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/well_known.hpp"
#include "text_columns.hpp"

namespace dat {
namespace {

constexpr std::size_t kTypeWidth = 25;
constexpr std::size_t kSizeWidth = 10;

std::string_view type_label(const ContainerEntry& entry) {
    return label(dat_file_type_from_code(entry.type).value_or(DatFileType::Unknown));
}

// A line is the same text around four fields: with a label that fits its
// column, it is copied whole from a line made for the type, and the fields
// are written over it in their places.
class DatListLines final : public ListLineWriter {
public:
    void append(std::string& out, const ContainerEntry& entry) override {
        using namespace columns;
        // Neighbouring ids mostly share a type: its line is made once a run.
        if (entry.type != last_type_ || last_label_.empty()) {
            last_type_ = entry.type;
            last_label_ = type_label(entry);
            if (last_label_.size() <= kTypeWidth) write_line(template_.data(), 0, last_label_, 0, 0, 0);
        }
        if (last_label_.size() > kTypeWidth) {
            append_written(out, kLineSize - kTypeWidth + last_label_.size(), [&](char* at) {
                return write_line(at, entry.id, last_label_, entry.size, entry.offset, entry.flags);
            });
            return;
        }
        append_written(out, kLineSize, [&](char* at) {
            std::memcpy(at, template_.data(), kLineSize);
            put_hex8(at, entry.id);
            put_decimal(at + kSizeAt, entry.size);
            put_hex8(at + kOffsetAt, static_cast<std::uint32_t>(entry.offset));
            put_hex8(at + kFlagsAt, entry.flags);
            return at + kLineSize;
        });
    }

private:
    static constexpr std::size_t kSizeAt = 8 + 3 + kTypeWidth + 9;
    static constexpr std::size_t kOffsetAt = kSizeAt + kSizeWidth + 11;
    static constexpr std::size_t kFlagsAt = kOffsetAt + 8 + 10;
    static constexpr std::size_t kLineSize = kFlagsAt + 8 + 1;

    static char* write_line(char* at, std::uint32_t id, std::string_view type, std::uint32_t size,
                            std::uint64_t offset, std::uint32_t flags) {
        using namespace columns;
        at = put_hex8(at, id);
        at = put(at, " - ");
        at = put_padded(at, type, kTypeWidth);
        at = put(at, " - Size: ");
        at = put_decimal_padded(at, size, kSizeWidth);
        at = put(at, " - Offset: ");
        at = put_hex8(at, static_cast<std::uint32_t>(offset));
        at = put(at, " - Flags: ");
        at = put_hex8(at, flags);
        *at++ = '\n';
        return at;
    }

    std::uint32_t last_type_ = 0;
    std::string_view last_label_;
    std::array<char, kLineSize> template_{};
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

    std::unique_ptr<ListLineWriter> list_lines() const override { return std::make_unique<DatListLines>(); }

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
    const DatBackend& backend_;
};

}  // namespace

std::unique_ptr<ContainerDescriber> make_dat_describer(const DatBackend& backend) {
    return std::make_unique<DatDescriber>(backend);
}

}  // namespace dat
