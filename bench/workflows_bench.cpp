// Whole-container jobs on a 4000-file portal DAT (about 30 MB of text-like
// resources): convert (compressed and not), verify of the compressed
// archive, and unpack, each with one job and with two, the parallel path
// beside its one-job peer.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "dattool/dat/container.hpp"
#include "dattool/dat/workflows/convert.hpp"
#include "dattool/dat/workflows/unpack.hpp"
#include "dattool/dat/workflows/verify.hpp"
#include "support/dat_builder.hpp"
#include "support/records.hpp"

namespace {

namespace fs = std::filesystem;

// Everything the benchmarks share: the scratch folder, the built DAT, its compressed conversion,
// and the total of the file sizes written into the DAT.
struct Inputs {
    fs::path dir;
    fs::path dat;
    fs::path archive;  // the DAT converted with compression
    // The sum of the uncompressed file sizes, not the size of either file on disk, so every
    // benchmark reports throughput against the same figure.
    std::uint64_t bytes = 0;
};

// Built on the first call only, through the static's initializer, and reused by every benchmark
// that follows.
const Inputs& inputs() {
    static const Inputs made = [] {
        Inputs in;
        in.dir = fs::temp_directory_path() / ("dat_bench_workflows_" + std::to_string(::getpid()));
        fs::create_directories(in.dir);
        in.dat = in.dir / "portal.dat";
        in.archive = in.dir / "portal.zra";
        support::DatBuilder builder(1024, 1);
        for (std::uint32_t i = 0; i < 4000; ++i) {
            // Sizes run from 500 to 15,499 bytes and are scattered by the step of 7919; for
            // example i = 1 gives 500 + 7919 = 8419. Over 4000 files they average about 8 KB.
            const std::size_t size = 500 + (i * 7919) % 15000;
            builder.add_file(0x06000000 + i, support::repetitive_bytes(size, i));
            in.bytes += size;
        }
        builder.write(in.dat);
        const auto container = dat::Container::open(in.dat).value();
        const dat::ConvertInput input{&container, "portal.dat", std::nullopt};
        (void)dat::convert(std::span(&input, 1), in.archive, {{.enabled = true}, 2});
        std::atexit([] { fs::remove_all(inputs().dir); });
        return in;
    }();
    return made;
}

void convert_with(benchmark::State& state, bool compress) {
    const auto& in = inputs();
    // Opened once outside the loop, so each iteration times only the conversion.
    const auto container = dat::Container::open(in.dat).value();
    const dat::ConvertInput input{&container, "portal.dat", std::nullopt};
    // The job count comes from the benchmark's argument: 1 or 2.
    const dat::ConvertOptions options{{.enabled = compress}, static_cast<unsigned>(state.range(0))};
    for (auto _ : state) {
        // Each iteration writes the same out.zra again, and a failed conversion stops the
        // benchmark with an error rather than timing a partial run.
        if (!dat::convert(std::span(&input, 1), in.dir / "out.zra", options)) state.SkipWithError("convert failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.bytes));
}

void BM_ConvertCompressed(benchmark::State& state) { convert_with(state, true); }
void BM_ConvertStored(benchmark::State& state) { convert_with(state, false); }

void BM_Verify(benchmark::State& state) {
    const auto& in = inputs();
    const auto container = dat::Container::open(in.archive).value();
    for (auto _ : state) {
        auto checked = dat::verify(container, static_cast<unsigned>(state.range(0)), {});
        // Any problem found, or a failed call, counts as an error, since the archive was written
        // from good input.
        if (!checked || checked->problems != 0) state.SkipWithError("verify failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.bytes));
}

void BM_Unpack(benchmark::State& state) {
    const auto& in = inputs();
    const auto container = dat::Container::open(in.archive).value();
    dat::UnpackOptions options;
    options.jobs = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        // Each iteration unpacks into the same files folder as the last one.
        if (!dat::unpack(container, in.dir / "files", options)) state.SkipWithError("unpack failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.bytes));
}

// Real time is reported so that the one-job and two-job runs compare by elapsed time, with the
// second job's work counted.
BENCHMARK(BM_ConvertCompressed)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertStored)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Verify)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unpack)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
