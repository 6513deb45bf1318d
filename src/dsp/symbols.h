// QPSK symbols as an impulse train and the raised-cosine pulse that shapes it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sample_types.h"

namespace corvane {

inline constexpr int32_t kSamplesPerSymbol = 4;
inline constexpr double kRollOff = 0.25;
inline constexpr double kPhaseOffset = 0.7853981633974483;  // pi/4: symbols at 45°, 135°, 225°, 315°
inline constexpr int32_t kPulseTaps = 25;
inline constexpr double kSymbolAmplitude = 500.0;

// out[4i] = 500 e^(i(v·pi/2 + phaseOffset)) for symbol value v (any integer,
// natural order, no Gray code); the other three samples of each symbol are 0.
// out holds at least 4·M samples; outCount receives 4·M. A negative M, or one
// whose 4·M would not fit 32 bits, writes nothing and reports 0.
void mapSymbols(const int32_t* symbols, int32_t M, double phaseOffset, double2* out, int32_t& outCount);

// Raised-cosine pulse over ±3 symbols at 4 samples per symbol, unit energy,
// symmetric about tap 12. Taps where the formula's denominator vanishes are 0.
std::vector<double> designPulse(double rollOff, int32_t& tapCount);

}  // namespace corvane
