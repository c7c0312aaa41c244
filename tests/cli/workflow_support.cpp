/*
 * Helpers for the command-line tests. They build DAT images with the test builders, write them to
 * disk, and run the tool with a chosen working directory. folder_tree flattens a whole output
 * folder into one sorted map, so a single equality check covers every name, kind and content.
 * outcome renders a run for failure messages.
 */
#include "workflow_support.hpp"

#include <fmt/format.h>

#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/dat_database.hpp"

namespace workflow_test {

std::map<std::string, std::string> folder_tree(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = std::filesystem::relative(entry.path(), root).string();
        // Checked before is_directory, which follows links: a link to a directory would otherwise
        // read as "<dir>", while the iterator, which does not follow it, lists nothing beneath it.
        if (entry.is_symlink()) {
            tree[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[name] = "<dir>";
        } else {
            tree[name] = support::read_text(entry.path());
        }
    }
    return tree;
}

std::filesystem::path write_sample(const std::filesystem::path& dir, const support::SampleDataset& sample) {
    const auto path = dir / sample.file_name;
    support::write_bytes(path, support::build_sample(sample));
    return path;
}

support::DatBuilder varied_dat(std::size_t count, std::uint32_t dataset) {
    // The block size is 256 for dataset 2 and 1024 otherwise.
    support::DatBuilder builder(dataset == 2 ? 256 : 1024, dataset);
    builder.set_node_capacity(7);  // a deeper tree than the samples have
    static constexpr std::uint32_t kPortalPrefixes[] = {0x01, 0x04, 0x06, 0x08, 0x0A, 0x0D, 0x0E, 0x31};
    for (std::uint32_t i = 0; i < count; ++i) {
        // Dataset 2 puts three ids under each high half: i = 4 gives ((0x1000 + 1) << 16) | 0xFFFE
        // = 0x1001FFFE, and i = 5 gives 0x10010105. Dataset 1 cycles through the eight prefixes,
        // so i = 9 gives 0x04000109.
        const std::uint32_t id = dataset == 2 ? ((0x1000 + i / 3) << 16) | (i % 3 == 0   ? 0xFFFF
                                                                            : i % 3 == 1 ? 0xFFFE
                                                                                         : 0x0100 + i)
                                              : (kPortalPrefixes[i % std::size(kPortalPrefixes)] << 24) | (0x100 + i);
        // Every eleventh file (i = 0, 11, 22) is empty; i = 3 gives 23757 % 5000 = 3757 bytes.
        const std::size_t size = i % 11 == 0 ? 0 : (i * 7919) % 5000;
        builder.add_file(id, i % 2 == 0 ? support::repetitive_bytes(size, i) : support::pattern_bytes(size, i),
                         {.lrs = i % 7 == 3});
    }
    return builder;
}

dat::Bytes dat_with_broken_chain(std::uint32_t broken) {
    support::DatBuilder builder(1024, 1);
    for (std::uint32_t i = 0; i < 20; ++i) builder.add_file(0x06000000 + i, support::pattern_bytes(3000, i));
    auto image = builder.build();
    auto db = dat::DatDatabase::from_source(std::make_unique<dat::MemorySource>(image));
    // The image is parsed only to find the offset its directory lists for broken, and four bytes
    // there are overwritten. Precondition: broken is one of 0x06000000..0x06000013, since the
    // result of find is dereferenced directly.
    support::put_u32(image, (*db->directory().value()).find(broken)->offset, 0x7FFFFF00);
    return image;
}

support::RunResult run_in(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    support::RunOptions options;
    options.cwd = dir;
    return support::run_tool(args, options);
}

std::string outcome(const support::RunResult& run) {
    return fmt::format("status {} signal {}\n--- stdout\n{}--- stderr\n{}", run.status, run.signal, run.out, run.err);
}

}  // namespace workflow_test
