#include "dsp/random.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "kernels/kernels.h"
#include "parallel/worker_pool.h"
#include "samples/sample_formats.h"

namespace corvane {

uint32_t seedFromOs() {
    uint32_t value = 0;
    for (;;) {
        ssize_t r = ::getrandom(&value, sizeof value, 0);
        if (r == static_cast<ssize_t>(sizeof value)) return value;
        if (r < 0 && errno == EINTR) continue;
        throw std::system_error(r < 0 ? errno : EIO, std::generic_category(), "getrandom");
    }
}

Mt19937::Mt19937(uint32_t seed) {
    state_[0] = seed;
    for (int i = 1; i < kStateSize; ++i) {
        const uint32_t w = state_[i - 1];
        state_[i] = 1812433253u * (w ^ (w >> 30)) + static_cast<uint32_t>(i);
    }
    index_ = kStateSize;
}

void Mt19937::refill() {
    kernels::table().mtRefill(state_, out_);
    index_ = 0;
}

uint32_t drawBelow(Mt19937& g, uint32_t n) {
    if (n <= 1u) return 0u;
    const uint32_t buckets = 4294967295u / n;
    const bool exact = 4294967295u % n == n - 1u;  // n divides 2^32
    uint32_t r;
    do {
        r = g();
    } while (!(r / n < buckets || exact));
    return r % n;
}

int32_t drawUniformInt(Mt19937& g, int32_t low, int32_t high) {
    const uint32_t n = static_cast<uint32_t>(high) - static_cast<uint32_t>(low) + 1u;
    return static_cast<int32_t>(static_cast<uint32_t>(low) + drawBelow(g, n));
}

void drawUniformInts(Mt19937& g, int32_t low, int32_t high, int32_t* out, int64_t n) {
    const uint32_t range = static_cast<uint32_t>(high) - static_cast<uint32_t>(low) + 1u;
    // A range that divides 2^32 rejects nothing: one output per value, its
    // low bits (the symbols' 0..3 is such a range).
    if (range != 1u && (range & (range - 1u)) == 0u) {
        for (int64_t i = 0; i < n;) {
            int avail = 0;
            const uint32_t* w = g.pending(avail);
            const int take = static_cast<int>(std::min<int64_t>(avail, n - i));
            for (int k = 0; k < take; ++k) out[i + k] = static_cast<int32_t>(static_cast<uint32_t>(low) + (w[k] & (range - 1u)));
            g.consume(take);
            i += take;
        }
        return;
    }
    for (int64_t i = 0; i < n; ++i) out[i] = drawUniformInt(g, low, high);
}

namespace {

// One candidate of the polar method as draw() has always formed it.
struct Candidate {
    double u, v, s;
    bool accepted() const { return s < 1.0 && s != 0.0; }  // s = 0 would give 0/0
};

Candidate candidateFrom(Mt19937& g) {
    Candidate c;
    c.u = 2.0 * drawCanonical(g) - 1.0;
    c.v = 2.0 * drawCanonical(g) - 1.0;
    const double uu = c.u * c.u, vv = c.v * c.v;
    c.s = uu + vv;
    return c;
}

// sqrt((ln s * -2) / s) by the kernels' logarithm, so that draw() and
// drawMany() give the same bits.
double polarFactor(double s) {
    double f;
    kernels::table().polarFactors(&s, &f, 1);
    return f;
}

}  // namespace

double NormalSource::draw(Mt19937& g) {
    double z;
    if (hasCached) {
        hasCached = false;
        z = cached;
    } else {
        Candidate c;
        do c = candidateFrom(g);
        while (!c.accepted());
        const double f = polarFactor(c.s);
        cached = f * c.v;
        hasCached = true;
        z = f * c.u;
    }
    return z * sigma + mean;
}

void NormalSource::drawMany(Mt19937& g, double* out, int64_t n) {
    int64_t i = 0;
    if (n > 0 && hasCached) {
        hasCached = false;
        out[i++] = cached * sigma + mean;
    }
    // One twist's outputs make 39 groups of four candidates.
    constexpr int kGroups = Mt19937::kStateSize / 16;
    constexpr int kCandidates = 4 * kGroups + 4;
    double u[kCandidates], v[kCandidates], s[kCandidates];
    const kernels::Table& k = kernels::table();
    while (i < n) {
        int avail = 0;
        const uint32_t* w = g.pending(avail);
        const int groups = std::min(avail / 16, kGroups);
        const int64_t pairsNeeded = (n - i + 1) / 2;
        int pairs = 0;
        if (groups == 0) {
            // A generator not at a multiple of 16 outputs: one candidate
            // at a time, across the twist.
            const Candidate c = candidateFrom(g);
            if (c.accepted()) {
                u[0] = c.u, v[0] = c.v, s[0] = c.s;
                pairs = 1;
            }
        } else {
            // Up to the candidate of the last pair needed: no output beyond it is taken.
            const auto limit = static_cast<int32_t>(std::min<int64_t>(pairsNeeded, 4 * groups));
            int32_t used = 0;
            pairs = k.polarAccepted(w, groups, limit, u, v, s, &used);
            g.consume(used);
        }
        if (pairs == 0) continue;
        // All pairs straight into out but the last when only its first value fits.
        const bool lastSplit = pairs == pairsNeeded && (n - i) % 2 == 1;
        const int32_t values = 2 * pairs - (lastSplit ? 1 : 0);
        emit(u, v, s, values, out + i, &cached);
        i += values;
        hasCached = lastSplit;
    }
}

void NormalSource::emit(const double* u, const double* v, const double* s, int32_t n, double* out,
                        double* second) const {
    const int32_t whole = n / 2;
    kernels::table().polarEmit(s, u, v, whole, sigma, mean, out);
    if (n % 2 == 1) {
        double f;
        kernels::table().polarFactors(s + whole, &f, 1);
        const double zu = f * u[whole];
        out[n - 1] = zu * sigma + mean;
        if (second) *second = f * v[whole];
    }
}

namespace {

constexpr int32_t kNoiseChunk = 1024;  // samples whose noise is drawn at once

double noiseSigma(const double2* samples, int64_t count, double signalPowerDb, double snrDb) {
    double power = signalPowerDb;
    if (signalPowerDb < 0) power = 10.0 * std::log10(kernels::table().power(samples, count) / static_cast<double>(count));
    return std::sqrt(std::pow(10.0, (power - snrDb) / 10.0) * 0.5);
}

// Draws the noise chunk by chunk and hands each chunk to `use`.
template <class Use>
void forNoise(int64_t count, double sigma, SeedSource& seeds, Use use) {
    Mt19937 gx(seeds.next());
    Mt19937 gy(seeds.next());
    NormalSource sx(0.0, sigma), sy(0.0, sigma);
    double nx[kNoiseChunk], ny[kNoiseChunk];
    for (int64_t k = 0; k < count; k += kNoiseChunk) {
        const auto m = static_cast<int32_t>(std::min<int64_t>(kNoiseChunk, count - k));
        sx.drawMany(gx, nx, m);
        sy.drawMany(gy, ny, m);
        use(k, m, nx, ny);
    }
}

// x[0 .. m) plus the noise, stored as records k .. k + m - 1 of `stored`: plain storage in
// the kernel's one pass; any other adds in place (the sums the kernel
// stores) and then stores.
void addChunkAndStore(double2* x, const double* nx, const double* ny, int32_t m, const Storage& storage, void* stored,
                      int64_t k, bool keepNoisy) {
    if (storage.plain()) {
        kernels::table().addAndStore(x, nx, ny, m, static_cast<short2*>(stored) + k, keepNoisy);
        return;
    }
    for (int32_t j = 0; j < m; ++j) {
        x[j].x += nx[j];
        x[j].y += ny[j];
    }
    store(storage, x, static_cast<char*>(stored) + k * bytesPerSample(storage.format), m);
}

}  // namespace

void addNoise(double2* samples, int64_t count, double signalPowerDb, double snrDb, SeedSource& seeds) {
    if (count <= 0) return;
    const double sigma = noiseSigma(samples, count, signalPowerDb, snrDb);
    forNoise(count, sigma, seeds, [&](int64_t k, int32_t m, const double* nx, const double* ny) {
        for (int32_t j = 0; j < m; ++j) {
            samples[k + j].x += nx[j];
            samples[k + j].y += ny[j];
        }
    });
}

void addNoiseAndStore(double2* samples, int64_t count, double signalPowerDb, double snrDb, SeedSource& seeds,
                      const Storage& storage, void* stored, bool keepNoisy) {
    if (count <= 0) return;
    const double sigma = noiseSigma(samples, count, signalPowerDb, snrDb);
    forNoise(count, sigma, seeds, [&](int64_t k, int32_t m, const double* nx, const double* ny) {
        addChunkAndStore(samples + k, nx, ny, m, storage, stored, k, keepNoisy);
    });
}

void addNoiseAndStore(double2* samples, int64_t count, double signalPowerDb, double snrDb, SeedSource& seeds,
                      const Storage& storage, void* stored, bool keepNoisy, WorkerPool& pool, double* scratch) {
    if (count <= 0) return;
    const double sigma = noiseSigma(samples, count, signalPowerDb, snrDb);
    const uint32_t seedX = seeds.next(), seedY = seeds.next();
    double* all[2] = {scratch, scratch + count};
    // Each stream drawn in forNoise's chunks, so its values are the same.
    pool.forEach(2, [&](int64_t part) {
        Mt19937 g(part == 0 ? seedX : seedY);
        NormalSource source(0.0, sigma);
        for (int64_t k = 0; k < count; k += kNoiseChunk)
            source.drawMany(g, all[part] + k, static_cast<int32_t>(std::min<int64_t>(kNoiseChunk, count - k)));
    });
    for (int64_t k = 0; k < count; k += kNoiseChunk) {
        const auto m = static_cast<int32_t>(std::min<int64_t>(kNoiseChunk, count - k));
        addChunkAndStore(samples + k, all[0] + k, all[1] + k, m, storage, stored, k, keepNoisy);
    }
}

}  // namespace corvane
