// Formatting list's lines for a million entries: the JSON Lines of
// list --json by the hand formatter, beside its peers, the text line of
// list and the general JSON writer on the same entries.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dattool/tools/container_json.hpp"
#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/container.hpp"
#include "support/archive_builder.hpp"

namespace {

constexpr std::size_t kEntries = 1'000'000;
constexpr std::size_t kChunk = 64 * 1024;

// Archive entries as a cell archive holds them: two namespaces, a few types.
const std::vector<dat::ContainerEntry>& entries() {
    static const std::vector<dat::ContainerEntry> made = [] {
        const auto cell = dat::ResourceNamespace::new_("eor/cell").value();
        const auto portal = dat::ResourceNamespace::new_("eor/portal").value();
        std::vector<dat::ContainerEntry> list(kEntries);
        std::uint64_t offset = 24;
        for (std::size_t i = 0; i < kEntries; ++i) {
            auto& entry = list[i];
            entry.ns = i < kEntries / 4 ? cell : portal;
            entry.id = static_cast<std::uint32_t>(0xA9B40000 + i);
            entry.type = i % 3 == 0 ? 0xFE : 0xFD;
            entry.size = static_cast<std::uint32_t>(200 + i % 5000);
            entry.stored_size = entry.size / 2;
            entry.offset = offset;
            entry.flags = 1;
            entry.compressed = true;
            offset += entry.stored_size;
        }
        return list;
    }();
    return made;
}

// Every line appended into a chunk that is emptied as list empties it.
template <class Append>
void format_all(benchmark::State& state, Append append) {
    std::string chunk;
    chunk.reserve(kChunk + 512);
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& entry : entries()) {
            append(chunk, entry);
            if (chunk.size() >= kChunk) {
                bytes += chunk.size();
                benchmark::DoNotOptimize(chunk.data());
                chunk.clear();
            }
        }
        benchmark::DoNotOptimize(bytes += chunk.size());
        chunk.clear();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}

void BM_ListJsonLines(benchmark::State& state) {
    tools::EntryJsonLines lines(dat::entry_fields_of(dat::ContainerKind::Archive));
    format_all(state, [&](std::string& out, const dat::ContainerEntry& entry) { lines.append(out, entry); });
}

void BM_ListTextLines(benchmark::State& state) {
    // An archive's describer writes its lines; an empty archive has one.
    const auto archive = dat::Container::from(
        dat::ZraReader::from_source(std::make_unique<dat::MemorySource>(support::ArchiveBuilder().build().bytes)).value());
    const auto lines = archive.describer().list_lines();
    format_all(state, [&](std::string& out, const dat::ContainerEntry& entry) { lines->append(out, entry); });
}

void BM_ListJsonGeneralWriter(benchmark::State& state) {
    format_all(state, [](std::string& out, const dat::ContainerEntry& entry) {
        out += tools::json::write_compact(tools::entry_json(entry, dat::entry_fields_of(dat::ContainerKind::Archive))).value();
        out += '\n';
    });
}

}  // namespace

BENCHMARK(BM_ListJsonLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListTextLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListJsonGeneralWriter)->Unit(benchmark::kMillisecond);
