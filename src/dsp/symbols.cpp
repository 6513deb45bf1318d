/*
 * Places symbols as scaled impulses on a zeroed train and samples the pulse that shapes such a
 * train. The two functions share no state, only the spacing of 4 samples per symbol.
 */
#include "dsp/symbols.h"

#include <cmath>
#include <limits>

#include "core/math_constants.h"
#include "dsp/rotation.h"

namespace corvane {

namespace {
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

void mapSymbols(const int32_t* symbols, int32_t M, double phaseOffset, double2* out, int32_t& outCount) {
    // Dividing the limit keeps the test itself from overflowing: the largest M let through is
    // 536870911, which gives 2147483644 samples.
    if (M < 0 || M > std::numeric_limits<int32_t>::max() / kSamplesPerSymbol) {
        outCount = 0;
        return;
    }
    outCount = M * kSamplesPerSymbol;
    for (int32_t i = 0; i < outCount; ++i) out[i] = {0.0, 0.0};
    for (int32_t i = 0; i < M; ++i) {
        const double theta = static_cast<double>(symbols[i]) * kTwoPi * 0.25 + phaseOffset;
        const Rotor r = rotorFor(theta);
        out[i * kSamplesPerSymbol] = {kSymbolAmplitude * r.u, kSymbolAmplitude * r.w};
    }
}

std::vector<double> designPulse(double rollOff, int32_t& tapCount) {
    tapCount = kPulseTaps;
    std::vector<double> taps(kPulseTaps, 0.0);
    const double beta = rollOff;
    double energy = 0.0;
    for (int32_t i = 0; i < kPulseTaps; ++i) {
        // Time in symbols: tap 0 is at -3, tap 12 at 0 and tap 24 at +3.
        const double t = i * 0.25 - 3.0;
        const double bt = 2.0 * beta * t;
        // The factor 4 cancels in the normalisation but sets the scale of the
        // zero test, which decides the taps at the denominator's roots.
        const double d = (1.0 - bt * bt) * 4.0;
        // At roll-off 0.25 the roots are t = -2 and +2, so taps 4 and 20 stay 0 and add no energy.
        if (std::fabs(d) < kZeroingThreshold) continue;
        // At t = 0 the quotient would be 0/0, so its limit 1 is used.
        const double sinc = std::fabs(t) < kZeroingThreshold ? 1.0 : zeroTiny(std::sin(kPi * t) / (kPi * t));
        taps[i] = std::cos(beta * kPi * t) * sinc / d;
        energy += taps[i] * taps[i];
    }
    const double norm = std::sqrt(energy);
    for (double& tap : taps) tap /= norm;
    return taps;
}

}  // namespace corvane
