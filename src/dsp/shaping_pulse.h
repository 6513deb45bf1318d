// Root-raised-cosine and raised-cosine pulses at any time, and the table
// that the synthesiser interpolates them from at sample instants that fall
// anywhere between symbols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/sample_types.h"

namespace corvane {

enum class PulseShape { RootRaisedCosine, RaisedCosine };

// p(t), t in symbol periods, roll-off 0 < beta <= 1. The root-raised-cosine
// pulse has unit energy over one symbol period (integral of p^2 = 1); the
// raised-cosine pulse is 1 at t = 0 and 0 at the other whole t. Removable
// singularities give their limits.
double pulseValue(PulseShape shape, double beta, double t);

// The pulse truncated to [-span/2, span/2) in symbols and sampled at
// kPhases points per symbol, read by linear interpolation. Taps of one
// sample instant lie a whole symbol apart, so they share one fraction:
// tap j at the fraction f in [0, 1) of a symbol is p(f + offset() - j).
class PulseTable {
public:
    static constexpr int32_t kPhases = 512;  // interpolation error near -100 dB of the peak

    PulseTable(PulseShape shape, double beta, int32_t spanSymbols);

    int32_t taps() const { return taps_; }      // the span, rounded up to even
    int32_t offset() const { return offset_; }  // (span - 1) / 2

    // The interpolated taps at the fraction f in [0, 1): h[j] for j < taps()
    // (the pulse sum over them is kernels::Table::pulseSums).
    void tapsAt(double f, double* h) const {
        const double x0 = f * kPhases;
        int32_t k = static_cast<int32_t>(x0);
        if (k >= kPhases) k = kPhases - 1;
        const double w = x0 - k;
        const double* v = value_.data() + static_cast<size_t>(k) * taps_;
        const double* d = slope_.data() + static_cast<size_t>(k) * taps_;
        for (int32_t j = 0; j < taps_; ++j) h[j] = v[j] + w * d[j];
    }

    // The table as the blended sums of kernels::LineTable read it: per
    // phase, its `width` values (at least taps(), zeros beyond), then their
    // rises: tapsAt's arithmetic, evaluated by the kernel.
    std::vector<double> blendRows(int32_t width) const;
    // Integral over t of the interpolated pulse squared, in symbol periods.
    double energy() const { return energy_; }

private:
    int32_t taps_;
    int32_t offset_;
    // [kPhases][taps_]: the pulse at phase k and its rise to phase k + 1.
    std::vector<double> value_;
    std::vector<double> slope_;
    double energy_ = 0.0;
};

}  // namespace corvane
