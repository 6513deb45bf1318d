/*
 * Subtracts state r from state k field by field, so swapping them flips each sign; their times are
 * not compared, so the caller must match them.
 */
#include "geometry/link_truth.h"

namespace corvane {

PairTruth differences(const LinkState& k, const LinkState& r) {
    return {{k.geometricDelay - r.geometricDelay, k.geometricDelayRate - r.geometricDelayRate,
             k.geometricFrequency - r.geometricFrequency, k.geometricFrequencyRate - r.geometricFrequencyRate},
            {k.recordedDelay - r.recordedDelay, k.recordedDelayRate - r.recordedDelayRate,
             k.recordedFrequency - r.recordedFrequency, k.recordedFrequencyRate - r.recordedFrequencyRate}};
}

}  // namespace corvane
