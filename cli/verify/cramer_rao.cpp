/*
 * Turns a CAF estimate's per-bin effective SNR into lower bounds on the standard deviation of its
 * delay and frequency. One pass over the band sums the SNR and finds its centroid, a second the
 * spread about it. The sum tightens both bounds, the spread only the delay's.
 */
#include "verify/cramer_rao.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane::verify {

std::optional<CramerRao> cramerRao(const CafEstimate& e, double rate,
                                   std::optional<std::pair<double, double>> band) {
    const int64_t n = static_cast<int64_t>(e.binSnr.size());
    if (n == 0 || !(rate > 0) || e.samplesUsed <= 0) return std::nullopt;
    auto hzOf = [&](int64_t k) { return double(k < n / 2 ? k : k - n) * e.binHz; };
    // C++ remainders can be negative, hence the added n: with n = 8, bin -1 becomes index 7, which
    // hzOf maps back to -1.
    auto indexOf = [&](int64_t centred) { return ((centred % n) + n) % n; };
    int64_t lo = 0, hi = -1;  // centred bins, inclusive
    if (band) {
        lo = static_cast<int64_t>(std::ceil(band->first / e.binHz));
        hi = static_cast<int64_t>(std::floor(band->second / e.binHz));
        lo = std::max(lo, -n / 2), hi = std::min(hi, n / 2 - 1);
    } else {
        lo = static_cast<int64_t>(std::llround(e.bandLowHz / e.binHz));
        // The upper edge is exclusive: edges at bins 2 and 5 give 2 to 4.
        hi = static_cast<int64_t>(std::llround(e.bandHighHz / e.binHz)) - 1;
    }
    double sum = 0.0, first = 0.0;
    for (int64_t k = lo; k <= hi; ++k) {
        const double g = e.binSnr[indexOf(k)];
        sum += g, first += g * hzOf(indexOf(k));
    }
    // Also catches an empty band (hi < lo) and a NaN sum before the divisions.
    if (!(sum > 0)) return std::nullopt;
    const double centroid = first / sum;
    double second = 0.0;
    for (int64_t k = lo; k <= hi; ++k) {
        const double f = hzOf(indexOf(k)) - centroid;
        second += e.binSnr[indexOf(k)] * f * f;
    }
    CramerRao c;
    // Each bin of the n-point spectra stands for samplesUsed / n independent ones.
    c.looks = sum * double(e.samplesUsed) / double(n);
    c.rmsBandwidthHz = std::sqrt(second / sum);
    c.bandLowHz = double(lo) * e.binHz;
    c.bandHighHz = double(hi + 1) * e.binHz;
    c.snrEffDb = 10.0 * std::log10(sum / double(hi - lo + 1));
    const double twoPi = 2.0 * std::numbers::pi, root = std::sqrt(2.0 * c.looks);
    const double duration = double(e.samplesUsed) / rate;
    c.delaySeconds = c.rmsBandwidthHz > 0 ? 1.0 / (twoPi * c.rmsBandwidthHz * root) : INFINITY;
    // The delay formula with duration / sqrt(12), the RMS width of a uniform span, as the spread.
    c.frequencyHz = std::sqrt(12.0) / (twoPi * duration * root);
    return c;
}

}  // namespace corvane::verify
