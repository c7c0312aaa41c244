// The decoders on the paths that read file contents: LRS, a compressed
// archive entry (read and zstd-decoded), whole DAT entries read through the
// window and block by block, text decoding, and the spell export from table
// bytes to the JSON document.

#include <benchmark/benchmark.h>

#include <string>

#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/dat_database.hpp"
#include "dattool/dat/lrs.hpp"
#include "dattool/dat/records/spell_table.hpp"
#include "dattool/dat/records/text.hpp"
#include "dattool/tools/spell_export.hpp"
#include "support/archive_builder.hpp"
#include "support/dat_builder.hpp"
#include "support/lrs_compressor.hpp"
#include "support/records.hpp"
#include "support/spell_table_builder.hpp"
#include "support/temp_dir.hpp"

namespace {

void BM_DecompressLrs(benchmark::State& state) {
    const auto original = support::repetitive_bytes(256 * 1024, 7);
    const auto stored = support::compress_lrs(original);
    for (auto _ : state) benchmark::DoNotOptimize(dat::decompress_lrs(stored));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * original.size()));
}
BENCHMARK(BM_DecompressLrs)->Unit(benchmark::kMicrosecond);

// 1000 entries of 4 KiB, each one zstd frame, in an archive held in memory.
void BM_ReadCompressedArchiveEntries(benchmark::State& state) {
    support::ArchiveBuilder builder;
    for (std::uint32_t id = 1; id <= 1000; ++id) builder.add_compressed("eor/portal", id, support::repetitive_bytes(4096, id), 6);
    const auto reader = dat::ZraReader::from_source(std::make_unique<dat::MemorySource>(builder.build().bytes)).value();
    std::vector<dat::ZraEntry> entries;
    dat::ZraIndexWalker walker(reader);
    while (auto entry = walker.next().value()) entries.push_back(*entry);
    for (auto _ : state) {
        for (const auto& entry : entries) benchmark::DoNotOptimize(reader.read_entry_data(entry));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entries.size() * 4096));
}
BENCHMARK(BM_ReadCompressedArchiveEntries)->Unit(benchmark::kMillisecond);

// Files of 1 to 8 KiB in 256-byte blocks in a file (the page cache holds
// it), read whole (through the window, as convert and unpack read them) or
// one read per block.
struct DatOfFiles {
    support::TempDir dir;
    std::unique_ptr<dat::DatDatabase> db;
    std::uint64_t bytes = 0;
    DatOfFiles() {
        support::DatBuilder builder(256, 2);
        for (std::uint32_t i = 0; i < 2000; ++i) {
            const auto data = support::pattern_bytes(1024 + (i * 3571) % 7168, i);
            bytes += data.size();
            builder.add_file(0x00010100 + (i / 64 << 16) + i % 64, data);
        }
        builder.write(dir / "files.dat");
        db = std::make_unique<dat::DatDatabase>(dat::DatDatabase::new_(dir / "files.dat").value());
    }
};

void BM_ReadDatEntries(benchmark::State& state) {
    static const DatOfFiles dat_files;
    const bool whole = state.range(0) == 1;
    for (auto _ : state) {
        for (const auto& entry : *dat_files.db->directory().value()) {
            if (whole) {
                benchmark::DoNotOptimize(dat_files.db->read_entry(entry));
            } else {
                benchmark::DoNotOptimize(dat_files.db->read_file_data(entry.offset, entry.size));
            }
        }
    }
    state.SetLabel(whole ? "read_entry (window)" : "read_file_data (block by block)");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dat_files.bytes));
}
BENCHMARK(BM_ReadDatEntries)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Names and descriptions as records store them: windows-1252 with accented
// letters and punctuation from the 0x80-0x9F range.
void BM_DecodeText(benchmark::State& state) {
    std::string text;
    while (text.size() < 64 * 1024) text += "Caf\xE9 \x93quoted\x94 na\xEFve \x85 r\xE9sum\xE9 \x80 plain ascii words ";
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (auto _ : state) benchmark::DoNotOptimize(dat::decode_text(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeText)->Unit(benchmark::kMicrosecond);

// The spell-export command's work after the fetch: decode a table of 6000
// spells, select and build every spell's fields, write the pretty document.
void BM_SpellExport(benchmark::State& state) {
    const auto table_bytes = support::SpellTableBuilder().spells(support::make_spells(6000)).build();
    const tools::SpellExportRequest request;
    std::size_t written = 0;
    for (auto _ : state) {
        const auto table = dat::read_spell_table(table_bytes).value();
        const auto document = tools::to_pretty_json(tools::export_spell_table(table, request)).value();
        written = document.size();
        benchmark::DoNotOptimize(document.data());
    }
    state.counters["document_bytes"] = static_cast<double>(written);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 6000));
}
BENCHMARK(BM_SpellExport)->Unit(benchmark::kMillisecond);

}  // namespace
