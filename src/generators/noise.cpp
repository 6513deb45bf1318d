#include "generators/noise.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "ipp/ipps.h"
#include "kernels/kernels.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"

namespace corvane {

namespace {
constexpr int64_t kChunk = int64_t{1} << 20;  // samples per write
constexpr int32_t kDraws = 2048;              // values drawn from each stream at once

struct IppDeleter {
    void operator()(void* p) const { ipp::ippsFree(p); }
};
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
    Mt19937 gx(seeds.next());
    Mt19937 gy(seeds.next());
    NormalSource sx(0.0, sigma), sy(0.0, sigma);

    std::unique_ptr<short2, IppDeleter> staging(ipp::ippsMalloc_16sc(kChunk));  // [kChunk]
    if (!staging) return Status::resource("not enough memory for the noise staging buffer");

    OutputSet out;
    const std::array<const char*, 1> paths{outFile};
    if (Status s = out.open(paths); !s) return s;

    short2* rec = staging.get();
    const kernels::Table& k = kernels::table();
    double re[kDraws], im[kDraws];
    for (int64_t done = 0; done < total;) {
        const int64_t m = std::min(kChunk, total - done);
        // Each stream is drawn in runs; the runs change no value.
        for (int64_t i = 0; i < m; i += kDraws) {
            const auto r = static_cast<int32_t>(std::min<int64_t>(kDraws, m - i));
            sx.drawMany(gx, re, r);
            sy.drawMany(gy, im, r);
            k.storeParts(re, im, r, rec + i);
        }
        if (Status s = out.append(0, rec, m); !s) return s;
        done += m;
        if (!keepGoing(options, done, total)) {
            out.abandon();
            return Status::interrupted();
        }
    }
    return out.close();
}

}  // namespace corvane
