// diff and the mount's resource tree on archives of 100k and 1M entries,
// each beside its peer:
// - BM_DiffArchives (two archives that differ in 1% of their files) beside
//   BM_ReadBothArchives, reading every file of both, which any comparison
//   of contents must do at least;
// - BM_TreeBuild (what mount does before it mounts) beside the index walk
//   alone, BM_ZraWalkInBlocks in zra_index_bench.cpp;
// - BM_TreeListFolder (every name of a folder, as readdir asks for them)
//   beside BM_ListUnpackedFolder, the kernel's readdir of a real folder of
//   as many files;
// - BM_TreeLookupAndOpen, one name looked up and its bytes decoded.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "dattool/dat/archive/writer.hpp"
#include "dattool/dat/workflows/diff.hpp"
#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/resource_tree.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
    static const fs::path dir = fs::temp_directory_path() / ("dat_explore_bench_" + std::to_string(::getpid()));
    static const bool made = [] {
        fs::create_directories(dir);
        std::atexit([] { fs::remove_all(dir); });
        return true;
    }();
    (void)made;
    return dir;
}

// File i of version `version`: every hundredth file differs between versions.
dat::Bytes file_data(std::uint32_t i, int version) {
    dat::Bytes data(48 + i % 32, static_cast<std::uint8_t>(i * 7));
    if (i % 100 == 0) data[0] = static_cast<std::uint8_t>(version);
    return data;
}

// A compressed archive of `entries` files in version `version`, written once.
const fs::path& archive_of(std::uint32_t entries, int version) {
    static std::map<std::pair<std::uint32_t, int>, fs::path> made;
    auto& path = made[{entries, version}];
    if (path.empty()) {
        path = scratch() / fmt::format("v{}_{}.zra", version, entries);
        auto writer = dat::ZraStreamWriter::create(path, true).value();
        for (std::uint32_t i = 0; i < entries; ++i) {
            (void)writer.add("eor/portal", 0x06000000 + i, 6, file_data(i, version));
        }
        (void)std::move(writer).finish();
    }
    return path;
}

// A folder holding `entries` empty files under the mount's names.
const fs::path& unpacked_folder(std::uint32_t entries) {
    static std::map<std::uint32_t, fs::path> made;
    auto& path = made[entries];
    if (path.empty()) {
        path = scratch() / fmt::format("unpacked_{}", entries);
        fs::create_directories(path);
        for (std::uint32_t i = 0; i < entries; ++i) std::ofstream(path / dat::loose_file_name(0x06000000 + i, 6));
    }
    return path;
}

dat::Container open(const fs::path& path) { return dat::Container::open(path).value(); }

void BM_DiffArchives(benchmark::State& state) {
    const auto entries = static_cast<std::uint32_t>(state.range(0));
    const auto old_archive = open(archive_of(entries, 1));
    const auto new_archive = open(archive_of(entries, 2));
    dat::DiffOptions options;
    options.jobs = static_cast<unsigned>(state.range(1));
    for (auto _ : state) {
        const auto counts = dat::diff_containers(old_archive, new_archive, options,
                                                 [](const dat::FileComparison&) { return true; });
        benchmark::DoNotOptimize(counts->changed);
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

void BM_ReadBothArchives(benchmark::State& state) {
    const auto entries = static_cast<std::uint32_t>(state.range(0));
    const auto old_archive = open(archive_of(entries, 1));
    const auto new_archive = open(archive_of(entries, 2));
    for (auto _ : state) {
        std::uint64_t bytes = 0;
        for (const auto* container : {&old_archive, &new_archive}) {
            for (auto walker = container->walk();;) {
                const auto entry = walker.next().value();
                if (!entry) break;
                bytes += container->read(*entry)->size();
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

std::unique_ptr<dat::ResourceTree> tree_of(std::uint32_t entries) {
    std::vector<dat::TreeSource> sources;
    sources.push_back(dat::TreeSource::open(archive_of(entries, 1)).value());
    return std::move(dat::ResourceTree::build(std::move(sources)).value());
}

void BM_TreeBuild(benchmark::State& state) {
    const auto entries = static_cast<std::uint32_t>(state.range(0));
    archive_of(entries, 1);
    for (auto _ : state) benchmark::DoNotOptimize(tree_of(entries)->file_count());
    state.SetItemsProcessed(state.iterations() * entries);
}

void BM_TreeListFolder(benchmark::State& state) {
    const auto entries = static_cast<std::uint32_t>(state.range(0));
    const auto tree = tree_of(entries);
    for (auto _ : state) {
        std::uint64_t names = 0;
        std::uint64_t sizes = 0;
        tree->list(dat::ResourceTree::kRoot, 0, [&](const dat::ListedName& listed) {
            ++names;
            sizes += tree->known_attributes(listed.node)->size;
            return true;
        });
        benchmark::DoNotOptimize(names + sizes);
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

void BM_ListUnpackedFolder(benchmark::State& state) {
    const auto entries = static_cast<std::uint32_t>(state.range(0));
    const auto& folder = unpacked_folder(entries);
    for (auto _ : state) {
        std::uint64_t sizes = 0;
        for (const auto& entry : fs::directory_iterator(folder)) sizes += entry.file_size();
        benchmark::DoNotOptimize(sizes);
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

void BM_TreeLookupAndOpen(benchmark::State& state) {
    const auto entries = static_cast<std::uint32_t>(state.range(0));
    const auto tree = tree_of(entries);
    std::uint32_t i = 0;
    for (auto _ : state) {
        const auto id = 0x06000000 + (i = (i + 7919) % entries);
        const auto node = tree->lookup(dat::ResourceTree::kRoot, dat::loose_file_name(id, 6)).value();
        benchmark::DoNotOptimize(tree->contents(*node).value()->size());
    }
}

BENCHMARK(BM_DiffArchives)
    ->Args({100'000, 1})
    ->Args({100'000, 2})
    ->Args({1'000'000, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBothArchives)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeBuild)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeListFolder)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListUnpackedFolder)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeLookupAndOpen)->Arg(100'000)->Arg(1'000'000);

}  // namespace
