#include "generators/noise.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <vector>

#include "generators/noise_pipeline.h"
#include "ipp/ipp_buffer.h"
#include "ipp/ipps.h"
#include "kernels/kernels.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"
#include "samples/sample_formats.h"

namespace corvane {

namespace {
constexpr int64_t kChunk = int64_t{1} << 20;  // samples per write
constexpr int32_t kDraws = 2048;              // values drawn from each stream at once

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

    // Several blocks and threads: the streams drawn ahead of the workers
    // that make the records. The same file either way.
    const int threads = jobThreads(options);
    std::unique_ptr<NoisePipeline> pipeline;
    if (threads > 1 && total > NoisePipeline::kBlock) {
        pipeline = std::make_unique<NoisePipeline>(threads);
        if (!pipeline->allocate()) return Status::resource("not enough memory for the noise blocks");
    }
    const int64_t recordBytes = bytesPerSample(options.storage.format);
    IppBuffer<ipp::Ipp8u> staging(ipp::ippsMalloc_8u(kChunk * recordBytes));  // [kChunk] records
    if (!staging) return Status::resource("not enough memory for the noise staging buffer");

    OutputSet out;
    const std::array<const char*, 1> paths{outFile};
    if (Status s = out.open(paths); !s) return s;
    if (pipeline) {
        Status s = pipeline->run(out, gx, gy, sx, sy, total, kChunk, options);
        // Without the threads it needs, nothing was drawn: the plain loop writes the file.
        if (!pipeline->threadsUnavailable()) return s;
    }

    ipp::Ipp8u* rec = staging.get();
    std::vector<double> re(static_cast<size_t>(kDraws)), im(static_cast<size_t>(kDraws));  // [kDraws] each
    for (int64_t done = 0; done < total;) {
        const int64_t m = std::min(kChunk, total - done);
        for (int64_t i = 0; i < m; i += kDraws) {
            const auto r = static_cast<int32_t>(std::min<int64_t>(kDraws, m - i));
            sx.drawMany(gx, re.data(), r);
            sy.drawMany(gy, im.data(), r);
            storeParts(options.storage, re.data(), im.data(), r, rec + i * recordBytes);
        }
        if (Status s = out.appendBytes(0, rec, m * recordBytes); !s) return s;
        done += m;
        if (!keepGoing(options, done, total)) {
            out.abandon();
            return Status::interrupted();
        }
    }
    return out.close();
}

}  // namespace corvane
