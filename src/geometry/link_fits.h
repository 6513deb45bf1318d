// The smooth fits a receiver's delay line and phase law read per sample:
// tau(t) and phi(t) - phi(0) of link_model.h over the true times of its
// first and last samples. Targets: 1e-13 s and 1e-7 rad at the checks, ten
// times inside what the recording needs (1 ps, 1e-6 rad).
#pragma once

#include "geometry/link_model.h"
#include "geometry/smooth_fit.h"

namespace corvane {

struct LinkFits {
    SmoothFit delay;  // s
    SmoothFit phase;  // rad, relative to the epoch
};

inline constexpr long double kFitBlockSeconds = 2.0L;
inline constexpr int kFitDegree = 10;

LinkFits fitLink(const LinkModel& link, long double begin, long double end);

}  // namespace corvane
