// The merge engine's block step: three bands of 2^21 samples read,
// transformed, placed and transformed back into 2^23 output samples, as
// BandMerger runs it on real files (one block per iteration).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "merge/band_merger.h"
#include "merge/merge_layout.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"

namespace corvane::bench {
namespace {

// Only the loop body is timed: the input files, the layout and the merger's buffers and plans are
// set up once before it, while opening and closing the files counts towards every iteration.
void BM_MergeBlockStep(benchmark::State& state) {
    const auto layout = admitRates(MergeEngine::Fft, 1000000, 4000000);
    const int32_t n = layout->bandLength;
    // The process id in the name keeps benchmark runs going on at the same time out of each
    // other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("corvane_micro_merge_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::array<std::string, 3> paths;
    std::vector<short2> records(static_cast<size_t>(n));
    // The temporary block lives until the end of this statement, so its pointer stays valid for
    // the whole conversion.
    toStored(signalBlock(n).data(), records.data(), n);
    for (size_t b = 0; b < paths.size(); ++b) {
        paths[b] = (dir / ("in" + std::to_string(b) + ".iq")).string();
        std::FILE* f = std::fopen(paths[b].c_str(), "wb");
        std::fwrite(records.data(), sizeof(short2), records.size(), f);
        std::fclose(f);
    }
    const std::string output = (dir / "out.iq").string();
    // The offsets lie 1.5 MHz apart, more than the 1 MHz input rate, so the bands do not overlap;
    // the outer ones end at 1.5 + 0.5 = 2 MHz, the edge of the 4 MHz output.
    const std::array<int64_t, 3> starts{layout->bandStart(-1500000), layout->bandStart(0),
                                        layout->bandStart(1500000)};
    BandMerger merger(*layout);
    const std::array<SampleFormat, 3> formats{};  // ci16_le each
    if (!merger.prepare(1, formats)) {
        state.SkipWithError("no buffers or plans");
        return;
    }
    for (auto _ : state) {
        // Fresh readers start each iteration at the beginning of the inputs, whose n records make
        // exactly one block.
        std::array<IqReader, 3> readers;
        for (size_t b = 0; b < readers.size(); ++b) readers[b].open(paths[b].c_str());
        OutputSet out;
        const std::array<const char*, 1> outPaths{output.c_str()};
        out.open(outPaths);
        const Status r = merger.run(readers, starts, out, n, JobOptions{});
        if (!r) state.SkipWithError(r.message().c_str());
    }
    perItem(state, layout->wideLength, "per_output_sample");
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MergeBlockStep)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace corvane::bench
