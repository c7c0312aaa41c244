// Lists any DAT file or archive through the library alone: one line per
// file, "NAMESPACE ID TYPE N bytes stored". N is what the container holds
// for the file: for a compressed file (LRS in a DAT, zstd in an archive),
// less than the bytes it decodes to.
#include <cstdio>
#include <string>

#include "dattool/dat/container.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return std::fprintf(stderr, "usage: list_container PATH\n"), 2;
    auto container = dat::Container::open(argv[1]);
    if (!container) return std::fprintf(stderr, "%s\n", container.error().message().c_str()), 1;
    for (auto walker = container->walk();;) {
        auto entry = walker.next();
        if (!entry) return std::fprintf(stderr, "%s\n", entry.error().message().c_str()), 1;
        if (!*entry) return 0;
        const std::string ns((*entry)->label().value_or("-"));
        std::printf("%s %08X %04X %u bytes stored\n", ns.c_str(), (*entry)->id, (*entry)->type,
                    (*entry)->stored_size);
    }
}
