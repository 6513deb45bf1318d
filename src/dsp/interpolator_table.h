// The band-limited interpolator of the continuous delay line: a sinc under
// a Kaiser window 32 samples wide, stored at kInterpolatorPhases fractions
// of a sample and blended linearly between them. For a signal within 0.4 of
// the sample rate its error is below -92 dB of the signal at every delay.
#pragma once

#include <cstdint>

#include "kernels/line_kernels.h"

namespace corvane {

inline constexpr int32_t kInterpolatorPhases = 512;

// The taps reach kInterpolatorHalf - 1 samples before the interpolated
// point's sample and kInterpolatorHalf after it.
inline constexpr int32_t kInterpolatorHalf = kernels::kInterpolatorTaps / 2;

// The window's shape: a Kaiser window with this beta gives the flattest
// error over |f| <= 0.4 for 32 taps.
inline constexpr double kInterpolatorBeta = 10.0;

// h(tau): the windowed sinc at tau samples from the point, 0 for |tau| >=
// kInterpolatorHalf; exactly 1 at 0 and 0 at the other whole numbers, so a
// whole-sample delay copies its input.
double interpolatorTap(double tau);

// Row p < kInterpolatorPhases of 2 kInterpolatorTaps values: the taps at mu
// = p / kInterpolatorPhases (tap t weighs input sample i - kInterpolatorHalf
// + 1 + t for the point i + mu), then their differences to those of the next
// phase. Built once, shared, never changed.
const double* interpolatorTable();

}  // namespace corvane
