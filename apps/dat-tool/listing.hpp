#pragma once
// The lines list prints, formatted by hand into a caller's buffer: a cell
// dataset lists about a million lines, so a line costs no allocation and no
// format parsing.
//
// DAT:     "{:08X} - {:<25} - Size: {:<10} - Offset: {:08X} - Flags: {:08X}\n"
//          with the label of the type the dataset's id scheme gives.
// Archive: "{}:{:08X} - {:<28} - Size: {:<10} - Offset: {:08X} - Flags: {:02X}\n"
//          with the namespace and format_type_label of the stored type (the
//          offset is 64-bit: at least 8 digits).

#include <string>
#include <string_view>

#include "dattool/dat/archive/labels.hpp"
#include "dattool/dat/container.hpp"

namespace app {

void append_dat_list_line(std::string& out, const dat::ContainerEntry& entry, std::string_view type_label);
void append_zra_list_line(std::string& out, const dat::ContainerEntry& entry, std::string_view type_label);

// The line of each entry of one container.
class ListLineFormatter {
public:
    explicit ListLineFormatter(const dat::Container& container) : dat_(container.kind() == dat::ContainerKind::Dat) {}
    void append(std::string& out, const dat::ContainerEntry& entry);

private:
    bool dat_;
    dat::TypeLabels archive_labels_;
};

}  // namespace app
