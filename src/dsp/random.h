// Random sources: seeds, MT19937, the draws and additive Gaussian noise.
#pragma once

#include <cstdint>

#include "core/sample_types.h"
#include "core/seed_source.h"
#include "core/storage.h"

namespace corvane {

class WorkerPool;

// One value from the operating system's cryptographic source (getrandom);
// throws std::system_error when the source fails.
uint32_t seedFromOs();

// The published 32-bit Mersenne Twister. Each twist renews the whole state
// and tempers all 624 outputs at once (vectorised); the outputs are then
// handed out one by one, or in runs to the bulk draws below.
class Mt19937 {
public:
    static constexpr int kStateSize = 624;
    explicit Mt19937(uint32_t seed);
    uint32_t operator()() {
        if (index_ >= kStateSize) refill();
        return out_[index_++];
    }

    // The outputs not yet taken of the current twist (at least one), for
    // the bulk draws; consume(n) then takes the first n of them.
    const uint32_t* pending(int& count) {
        if (index_ >= kStateSize) refill();
        count = kStateSize - index_;
        return out_ + index_;
    }
    void consume(int n) { index_ += n; }

private:
    void refill();
    uint32_t state_[kStateSize];  // [624] words
    uint32_t out_[kStateSize];    // [624] tempered outputs of the last twist
    int index_;                   // next output in out_
};

class OsSeedSource final : public SeedSource {
public:
    uint32_t next() override { return seedFromOs(); }
};

class SeededSource final : public SeedSource {
public:
    explicit SeededSource(uint32_t seed) : mt_(seed) {}
    uint32_t next() override { return mt_(); }

private:
    Mt19937 mt_;
};

// w1 + w2 * 2^32 (one rounding), divided by 2^64: a value in [0, 1].
inline double drawCanonical(Mt19937& g) {
    const double w1 = g();
    const double w2 = g();
    return (w1 + w2 * 4294967296.0) * 0x1p-64;
}

// Uniform in [0, n) by rejection of the incomplete last bucket (n of 0 or
// 1 gives 0 and takes no output).
uint32_t drawBelow(Mt19937& g, uint32_t n);

// Uniform in [low, high]: drawBelow over the high - low + 1 values.
int32_t drawUniformInt(Mt19937& g, int32_t low, int32_t high);

// n successive drawUniformInt(g, low, high) into out.
void drawUniformInts(Mt19937& g, int32_t low, int32_t high, int32_t* out, int64_t n);

// Marsaglia's polar method; the second value of each pair is cached unscaled.
struct NormalSource {
    double mean;
    double sigma;
    bool hasCached = false;
    double cached = 0.0;

    NormalSource(double m, double s) : mean(m), sigma(s) {}
    double draw(Mt19937& g);

    // n successive draws into out, taking the same outputs from g and
    // leaving the same cached value; the values agree with draw()'s within
    // an ulp of the logarithm.
    void drawMany(Mt19937& g, double* out, int64_t n);

    // The n values that accepted candidates (u[i], v[i], s[i]) give, as
    // drawMany emits them: n / 2 whole pairs, then for an odd n the first
    // value of the next pair, its second (unscaled) put in *second when not null.
    void emit(const double* u, const double* v, const double* s, int32_t n, double* out, double* second) const;
};

// Adds complex white Gaussian noise at snrDb below the signal power: the
// given power in dB, or the block's measured power when signalPowerDb < 0.
// Requests two seeds (real parts first) unless count <= 0.
void addNoise(double2* samples, int64_t count, double signalPowerDb, double snrDb, SeedSource& seeds);

// addNoise followed by the conversion of the noisy block into `stored`
// (count records of the storage's format), in one pass for plain storage;
// the block keeps its noise when keepNoisy is set (and may keep it
// otherwise).
void addNoiseAndStore(double2* samples, int64_t count, double signalPowerDb, double snrDb, SeedSource& seeds,
                      const Storage& storage, void* stored, bool keepNoisy);

// The same bits with the real parts' noise drawn on a worker of pool while
// this thread draws the imaginary parts' (each stream has its own seed),
// into scratch[0 .. 2 count): for a block taken on one thread.
void addNoiseAndStore(double2* samples, int64_t count, double signalPowerDb, double snrDb, SeedSource& seeds,
                      const Storage& storage, void* stored, bool keepNoisy, WorkerPool& pool, double* scratch);

}  // namespace corvane
