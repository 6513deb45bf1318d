// Differences of one receiver's link against receiver 1's at the same true
// receive time: TDOA_k = tau_k - tau_1, FDOA_k = f_k - f_1 (and their rates),
// geometric and as recorded (link_model.h says what each includes).
#pragma once

#include "geometry/link_model.h"

namespace corvane {

struct Differences {
    long double tdoa, tdoaRate, fdoa, fdoaRate;  // s, s/s, Hz, Hz/s
};

struct PairTruth {
    Differences geometric;
    Differences recorded;
};

PairTruth differences(const LinkState& k, const LinkState& reference);

}  // namespace corvane
