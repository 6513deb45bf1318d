// Random sources: seeds, MT19937, the draws and additive Gaussian noise.
#pragma once

#include <cstdint>

#include "samples/sample_types.h"

namespace corvane {

// One value from the operating system's cryptographic source (getrandom);
// throws std::system_error when the source fails.
uint32_t seedFromOs();

// The published 32-bit Mersenne Twister.
class Mt19937 {
public:
    static constexpr int kStateSize = 624;
    explicit Mt19937(uint32_t seed);
    uint32_t operator()() {
        if (index_ >= kStateSize) twist();
        uint32_t y = state_[index_++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

private:
    void twist();
    uint32_t state_[kStateSize];  // [624] words
    int index_;
};

// Answers every seed request of one call. Generators ask in a fixed order,
// so a seeded source makes the call reproducible.
class SeedSource {
public:
    virtual ~SeedSource() = default;
    virtual uint32_t next() = 0;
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

// Uniform in [low, high] by rejection of the incomplete last bucket.
int32_t drawUniformInt(Mt19937& g, int32_t low, int32_t high);

// Marsaglia's polar method; the second value of each pair is cached unscaled.
struct NormalSource {
    double mean;
    double sigma;
    bool hasCached = false;
    double cached = 0.0;

    NormalSource(double m, double s) : mean(m), sigma(s) {}
    double draw(Mt19937& g);
};

// Adds complex white Gaussian noise at snrDb below the signal power: the
// given power in dB, or the block's measured power when signalPowerDb < 0.
// Requests two seeds (real parts first) unless count <= 0.
void addNoise(double2* samples, int64_t count, double signalPowerDb, double snrDb, SeedSource& seeds);

}  // namespace corvane
