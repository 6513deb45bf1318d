// The signal chain written the straightforward way, one formula per line:
// every phase by std::cos and std::sin from its index, the spectrum's halves
// really swapped, std::mt19937 and the polar method with std::log, the full
// 25-tap filter over the zero-filled impulse train. The optimised library
// must agree with it within rounding (files: within 1 per component on all
// but a few samples in 10^4; integer streams: exactly).
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "core/sample_types.h"

namespace corvane::test {

// Marsaglia's polar method over std::mt19937.
struct TextbookNormal {
    std::mt19937 g;
    double mean, sigma;
    bool has = false;
    double cached = 0;
    TextbookNormal(uint32_t seed, double m, double s) : g(seed), mean(m), sigma(s) {}
    double canonical();
    double draw();
};

void referenceShift(double2* b, int32_t n, int64_t rate, int32_t hz, int64_t start);

// DelayStage::apply of a stage of 2^order points.
std::vector<double2> referenceStage(int order, int64_t rate, double delay, double offset,
                                    const std::vector<double2>& in, int64_t start);

// addNoise with the measured power (signalPowerDb -1); seeds answers the two
// seed requests.
void referenceAddNoise(std::vector<double2>& block, double snrDb, const std::function<uint32_t()>& seeds);

int16_t referenceStored(double v);

// genSignalsWithDtDf with seed requests answered by std::mt19937(seed):
// the two records of each file.
void referencePair(int64_t rate, int32_t durationMs, double dt, double df, int32_t snr2Db, int32_t snr1Db,
                   uint32_t seed, std::vector<short2>& file1, std::vector<short2>& file2);

// mergeSignals / mergeSignalsEx of equal-length inputs: per block of
// 2^23 / ratio samples the band spectra centred and copied into a zeroed
// spectrum of 2^23, uncentred, transformed back, scaled by the ratio.
std::vector<short2> referenceMerge(const std::vector<std::vector<short2>>& inputs, const std::vector<int64_t>& centres,
                                   int64_t inputRate, int64_t outputRate);

// Samples where some component differs by more than 1, and samples that
// differ at all.
struct Agreement {
    int64_t beyondOne = 0;
    int64_t different = 0;
    int64_t total = 0;
};
Agreement compareRecords(const std::vector<short2>& a, const std::vector<short2>& b);

}  // namespace corvane::test
