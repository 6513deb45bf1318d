/*
 * Fits delay and phase separately over one span with equal blocks and degree; only the quantity
 * and its tolerance differ.
 */
#include "geometry/link_fits.h"

namespace corvane {

LinkFits fitLink(const LinkModel& link, long double begin, long double end) {
    return {SmoothFit([&](long double t) { return link.delay(t); }, begin, end, kFitBlockSeconds, kFitDegree, 1e-13L),
            SmoothFit([&](long double t) { return link.phase(t); }, begin, end, kFitBlockSeconds, kFitDegree, 1e-7L)};
}

}  // namespace corvane
