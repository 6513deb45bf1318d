#include "generators/noise.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "ipp/ipps.h"
#include "kernels/kernels.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"

namespace corvane {

namespace {
constexpr int64_t kChunk = int64_t{1} << 20;  // samples per write
constexpr int32_t kDraws = 2048;              // values drawn from each stream at once, 64x on two threads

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

    std::unique_ptr<short2, IppDeleter> staging(ipp::ippsMalloc_16sc(kChunk));  // [kChunk]
    if (!staging) return Status::resource("not enough memory for the noise staging buffer");

    OutputSet out;
    const std::array<const char*, 1> paths{outFile};
    if (Status s = out.open(paths); !s) return s;

    short2* rec = staging.get();
    const kernels::Table& k = kernels::table();
    // The two streams are independent: on two threads, the imaginary one
    // on a worker while this thread draws the real one. Each is drawn in
    // runs; neither the runs nor the threads change a value.
    const bool twoThreads = jobThreads(options) > 1 && total > kDraws;
    WorkerPool pool(twoThreads ? 1 : 0);
    const int32_t run = twoThreads ? 64 * kDraws : kDraws;  // long runs: few hand-overs
    std::vector<double> re(static_cast<size_t>(run)), im(static_cast<size_t>(run));  // [run] each
    std::mutex mutex;
    std::condition_variable drawn;
    for (int64_t done = 0; done < total;) {
        const int64_t m = std::min(kChunk, total - done);
        for (int64_t i = 0; i < m; i += run) {
            const auto r = static_cast<int32_t>(std::min<int64_t>(run, m - i));
            if (twoThreads) {
                bool imaginaryDone = false;
                pool.submit([&] {
                    struct Done {  // signalled even if the draw throws
                        std::mutex& m;
                        std::condition_variable& cv;
                        bool& flag;
                        ~Done() {
                            std::lock_guard<std::mutex> lock(m);
                            flag = true;
                            cv.notify_one();
                        }
                    } done{mutex, drawn, imaginaryDone};
                    sy.drawMany(gy, im.data(), r);
                });
                sx.drawMany(gx, re.data(), r);
                std::unique_lock<std::mutex> lock(mutex);
                drawn.wait(lock, [&] { return imaginaryDone; });
                lock.unlock();
                pool.rethrow();
            } else {
                sx.drawMany(gx, re.data(), r);
                sy.drawMany(gy, im.data(), r);
            }
            k.storeParts(re.data(), im.data(), r, rec + i);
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
