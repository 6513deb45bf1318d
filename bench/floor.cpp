// The floors of our own algorithms: only the transforms a job must make,
// the bytes it must read and write and, where noise is drawn, the
// generator outputs the noise consumes. Same platform layer and plans as
// the library, unscaled transforms.
//
//   corvane_floor pair   OUT1 OUT2 SAMPLES ORDER [rng]   two transforms of 2^ORDER per block
//   corvane_floor shift  IN OUT                          blocks of 2^22, two transforms each
//   corvane_floor merge3 IN1 IN2 IN3 OUT RATIO           3 forward of 2^23/RATIO, 1 inverse of 2^23
//   corvane_floor noise  OUT SAMPLES                     generator outputs of two polar streams
//   corvane_floor write  BYTES OUT...                    just the bytes, to every OUT
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/delay_stage.h"
#include "dsp/random.h"
#include "dsp/transform_engines.h"
#include "ipp/ipps.h"
#include "ipp/split_fft.h"
#include "core/job_options.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"

using namespace corvane;

namespace {

// 2.55 outputs per normal draw on average (8/pi): four per candidate pair,
// pi/4 of the pairs accepted, two values per accepted pair.
constexpr double kOutputsPerDraw = 8.0 / 3.141592653589793;

struct IppFree {
    void operator()(void* p) const { ipp::ippsFree(p); }
};
template <class T>
using IppBuffer = std::unique_ptr<T, IppFree>;

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

int create(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail(path);
    return fd;
}

void writeAll(int fd, const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t w = ::write(fd, p, bytes);
        if (w <= 0) fail("write");
        p += w;
        bytes -= static_cast<size_t>(w);
    }
}

size_t readSome(int fd, void* data, size_t bytes) {
    char* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t r = ::read(fd, p + done, bytes - done);
        if (r < 0) fail("read");
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

void closeFd(int fd) {
    if (::close(fd) != 0) fail("close");
}

// The transforms our stages and mergers make: one FFTW plan below 2^20,
// the split transform from there up, on as many threads as the job would
// use (CORVANE_THREADS).
struct Fft {
    IfeCTCFFT engine;
    std::unique_ptr<SplitFft> split;
    WorkerPool* pool;
    Fft(int order, WorkerPool* p) : pool(p) {
        if (order >= DelayStage::kSplitOrder) {
            split = std::make_unique<SplitFft>(order);
            if (!split->planned()) fail("plan");
        } else if (engine.init(order, ipp::IPP_FFT_NODIV_BY_ANY, 1) != 0) {
            fail("plan");
        }
    }
    void forwardInPlace(double2* x) {
        if (split)
            split->forward(x, pool);
        else
            engine.forwardInPlace(x);
    }
    void inverseInPlace(double2* x) {
        if (split)
            split->inverse(x, pool);
        else
            engine.inverseInPlace(x);
    }
};

// The pool a job of ours would have.
WorkerPool& jobPool() {
    static WorkerPool pool(jobThreads(JobOptions{}) - 1);
    return pool;
}
WorkerPool* jobPoolOrNull() { return jobThreads(JobOptions{}) > 1 ? &jobPool() : nullptr; }

// `outputs` outputs of g, taken in runs as the bulk draws take them.
uint32_t takeOutputs(Mt19937& g, int64_t outputs) {
    uint32_t acc = 0;
    for (int64_t i = 0; i < outputs;) {
        int avail = 0;
        const uint32_t* w = g.pending(avail);
        const int take = static_cast<int>(std::min<int64_t>(avail, outputs - i));
        for (int k = 0; k < take; ++k) acc ^= w[k];
        g.consume(take);
        i += take;
    }
    return acc;
}

// Generator outputs of one noisy block of `draws` samples: two fresh
// generators, one per component, each giving `draws` normal values' worth.
uint32_t drawNoiseOutputs(int64_t draws, uint32_t seed) {
    const auto outputs = static_cast<int64_t>(static_cast<double>(draws) * kOutputsPerDraw);
    Mt19937 gx(seed), gy(seed + 1);
    return takeOutputs(gx, outputs) ^ takeOutputs(gy, outputs);
}

int pair(char** a) {
    const int64_t samples = std::atoll(a[2]);
    const int order = std::atoi(a[3]);
    const bool rng = a[4] != nullptr && std::strcmp(a[4], "rng") == 0;
    const int64_t N = int64_t{1} << order;
    Fft fft(order, jobPoolOrNull());
    IppBuffer<double2> work(ipp::ippsMalloc_64fc(N));
    IppBuffer<short2> staging(ipp::ippsMalloc_16sc(N));
    std::fill(work.get(), work.get() + N, double2{1.0, 0.5});
    std::fill(staging.get(), staging.get() + N, short2{1, 2});
    const int fd1 = create(a[0]), fd2 = create(a[1]);
    uint32_t acc = 0;
    for (int64_t done = 0; done < samples;) {
        const int64_t n = std::min(N, samples - done);
        fft.forwardInPlace(work.get());
        fft.inverseInPlace(work.get());
        if (rng) acc += drawNoiseOutputs(n, static_cast<uint32_t>(done)) + drawNoiseOutputs(n, 7u);
        writeAll(fd2, staging.get(), static_cast<size_t>(n) * sizeof(short2));
        writeAll(fd1, staging.get(), static_cast<size_t>(n) * sizeof(short2));
        done += n;
    }
    closeFd(fd1);
    closeFd(fd2);
    return acc == 0x12345678u ? 3 : 0;  // keeps the draws alive
}

int shift(char** a) {
    constexpr int kOrder = 22;
    constexpr int64_t N = int64_t{1} << kOrder;
    Fft fft(kOrder, jobPoolOrNull());
    IppBuffer<short2> records(ipp::ippsMalloc_16sc(N));
    IppBuffer<double2> work(ipp::ippsMalloc_64fc(N));
    const int in = ::open(a[0], O_RDONLY | O_CLOEXEC);
    if (in < 0) fail(a[0]);
    const int out = create(a[1]);
    for (;;) {
        const size_t got = readSome(in, records.get(), N * sizeof(short2)) / sizeof(short2);
        if (got == 0) break;
        fft.forwardInPlace(work.get());
        fft.inverseInPlace(work.get());
        writeAll(out, records.get(), got * sizeof(short2));
    }
    closeFd(in);
    closeFd(out);
    return 0;
}

int merge3(char** a) {
    constexpr int kWideOrder = 23;
    const int ratio = std::atoi(a[4]);
    int k = 0;
    while ((1 << (k + 1)) <= ratio) ++k;
    const int bandOrder = kWideOrder - k;
    const int64_t N = int64_t{1} << bandOrder, W = int64_t{1} << kWideOrder;
    Fft band(bandOrder, jobPoolOrNull()), wide(kWideOrder, jobPoolOrNull());
    IppBuffer<short2> raw(ipp::ippsMalloc_16sc(N));
    IppBuffer<double2> bandSpec(ipp::ippsMalloc_64fc(N));
    IppBuffer<double2> wideSpec(ipp::ippsMalloc_64fc(W));
    IppBuffer<short2> staging(ipp::ippsMalloc_16sc(W));
    std::fill(bandSpec.get(), bandSpec.get() + N, double2{});
    std::fill(wideSpec.get(), wideSpec.get() + W, double2{});
    std::fill(staging.get(), staging.get() + W, short2{});
    int in[3];
    for (int b = 0; b < 3; ++b) {
        in[b] = ::open(a[b], O_RDONLY | O_CLOEXEC);
        if (in[b] < 0) fail(a[b]);
    }
    const int out = create(a[3]);
    for (;;) {
        size_t blockLen = 0;
        for (int b = 0; b < 3; ++b) {
            const size_t got = readSome(in[b], raw.get(), N * sizeof(short2)) / sizeof(short2);
            if (b == 0) blockLen = got;
            band.forwardInPlace(bandSpec.get());
        }
        if (blockLen == 0) break;
        wide.inverseInPlace(wideSpec.get());
        writeAll(out, staging.get(), blockLen * static_cast<size_t>(ratio) * sizeof(short2));
    }
    for (int fd : in) closeFd(fd);
    closeFd(out);
    return 0;
}

int noise(char** a) {
    constexpr int64_t kChunk = int64_t{1} << 20;
    const int64_t samples = std::atoll(a[1]);
    std::vector<short2> staging(kChunk, short2{1, 2});
    const int fd = create(a[0]);
    Mt19937 gx(1), gy(2);
    uint32_t acc = 0;
    for (int64_t done = 0; done < samples;) {
        const int64_t m = std::min(kChunk, samples - done);
        const auto outputs = static_cast<int64_t>(static_cast<double>(m) * kOutputsPerDraw);
        acc ^= takeOutputs(gx, outputs) ^ takeOutputs(gy, outputs);
        writeAll(fd, staging.data(), static_cast<size_t>(m) * sizeof(short2));
        done += m;
    }
    closeFd(fd);
    return acc == 0x12345678u ? 3 : 0;
}

int writeOnly(int count, char** a) {
    constexpr size_t kChunk = size_t{1} << 20;  // bytes per write
    const int64_t bytes = std::atoll(a[0]);
    std::vector<char> data(kChunk, 1);
    std::vector<int> fds;
    for (int i = 1; i < count; ++i) fds.push_back(create(a[i]));
    for (int64_t done = 0; done < bytes;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(kChunk, bytes - done));
        for (int fd : fds) writeAll(fd, data.data(), n);
        done += static_cast<int64_t>(n);
    }
    for (int fd : fds) closeFd(fd);
    return 0;
}

int usage() {
    std::fputs("usage: corvane_floor pair|shift|merge3|noise|write ARGS (see the source)\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    char** a = argv + 2;
    const int n = argc - 2;
    if (mode == "pair" && (n == 4 || n == 5)) return pair(a);
    if (mode == "shift" && n == 2) return shift(a);
    if (mode == "merge3" && n == 5) return merge3(a);
    if (mode == "noise" && n == 2) return noise(a);
    if (mode == "write" && n >= 2) return writeOnly(n, a);
    return usage();
}
