#include "generators/noise.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "generators/noise_blocks.h"
#include "parallel/block_pipeline.h"
#include "samples/iq_file.h"

namespace corvane {

namespace {
constexpr int64_t kProgress = int64_t{1} << 20;  // samples between progress reports

}  // namespace

int64_t noiseSampleCount(int64_t sampleRate, int32_t durationMs) {
    if (sampleRate <= 0 || durationMs <= 0) return 0;
    const __int128 count = static_cast<__int128>(sampleRate) * durationMs / 1000;
    return static_cast<int64_t>(std::min<__int128>(count, std::numeric_limits<int64_t>::max()));
}

Status generateNoise(const char* outFile, int64_t sampleRate, int32_t durationMs, int32_t sigma,
                     const JobOptions& options) {
    const int64_t total = noiseSampleCount(sampleRate, durationMs);
    OsSeedSource os;
    SeedSource& seeds = seedsOf(options, os);
    // Each stream on its own cache lines: the two may run on two threads.
    struct alignas(64) Stream {
        Mt19937 g;
        NormalSource source;
    };
    Stream x{Mt19937(seeds.next()), NormalSource(0.0, sigma)};
    Stream y{Mt19937(seeds.next()), NormalSource(0.0, sigma)};
    Mt19937& gx = x.g;
    Mt19937& gy = y.g;
    NormalSource& sx = x.source;
    NormalSource& sy = y.source;

    // Each stream drawn in order beside the other, ahead of the threads
    // that make the records; the records written in order. Two streams'
    // draws keep about four threads busy making records: more only add
    // blocks in flight.
    constexpr int kMostThreads = 7;
    NoiseBlocks noise(gx, gy, sx, sy, total, options.storage);
    const int threads = noise.blocks() > 1 ? std::min(jobThreads(options), kMostThreads) : 1;
    BlockPipeline pipeline(threads, threads > 1 ? threads + 3 : 1);
    if (!noise.allocate(pipeline.slots())) return Status::resource("not enough memory for the noise blocks");

    OutputSet out;
    const std::array<const char*, 1> paths{outFile};
    if (Status s = out.open(paths); !s) return s;
    using Order = BlockPipeline::Order;
    const std::vector<BlockPipeline::Step> steps{
        {Order::Stream, [&](int slot, int64_t b) { return noise.draw(0, slot, b), Status::ok(); }},
        {Order::Stream, [&](int slot, int64_t b) { return noise.draw(1, slot, b), Status::ok(); }},
        {Order::Any, [&](int slot, int64_t b) { return noise.make(slot, b), Status::ok(); }},
        {Order::Stream, [&](int slot, int64_t b) { return out.appendBytes(0, noise.records(slot), noise.sizeOf(b) * noise.recordBytes()); }},
    };
    // Progress after every kProgress samples and at the end.
    const Status s = pipeline.run(noise.blocks(), steps, [&](int64_t b) {
        const int64_t done = b * NoiseBlocks::kBlock + noise.sizeOf(b);
        return (done % kProgress != 0 && done != total) || keepGoing(options, done, total);
    });
    if (!s) {
        out.abandon();
        return s;
    }
    return out.close();
}

}  // namespace corvane
