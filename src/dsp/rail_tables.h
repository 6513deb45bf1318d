// Pulse sums by lookup, for constellations whose in-phase and quadrature
// rails each take at most two values (BPSK, QPSK, offset QPSK) at a whole
// number of samples a symbol.
//
// kernels::Table::pulseSums adds the even taps' products in tap order and
// the odd taps' likewise, then the two. With two values a rail, either
// running sum over at most 8 taps is a function of 8 bits: one table entry,
// made by the same additions in the same order, so a lookup gives the
// kernel's bits exactly, for a fraction of its work.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/sample_types.h"

namespace corvane {

class RailTables {
public:
    // Tables for `phases` rows of `taps` taps each ([phases][taps]), or
    // none: a rail with more than two values, more than 16 taps, or tables
    // larger than fit a core's nearest caches.
    static std::shared_ptr<const RailTables> make(const std::vector<double2>& points, const double* phaseTaps,
                                                  int64_t phases, int32_t taps);

    // Which of its rail's two values point p has: 0 or 1.
    uint8_t code(int rail, int32_t point) const { return code_[rail][static_cast<size_t>(point)]; }

    // patterns[w] (w < n) = the codes of the points at w, w + 2, ... on
    // the rail, one bit each, the first lowest: what the even taps of a sum
    // at window place w meet, and the odd taps of one at w - 1. Points past
    // n count as code 0.
    void patterns(int rail, const int32_t* points, int64_t n, uint8_t* patterns) const;

    // Samples of `phases` a symbol: out[q] = gain * (amplitude * the pulse
    // sum), each rail's first at its phase j whose taps start at window
    // place a, read from that rail's patterns.
    void sums(int64_t phases, int64_t jx, int64_t ax, int64_t jy, int64_t ay, const uint8_t* px,
              const uint8_t* py, int64_t count, double amplitude, double gain, double2* out) const;

private:
    RailTables() = default;
    // One rail into out[0], out[2], ...
    void railSums(int rail, int64_t phases, int64_t j, int64_t a, const uint8_t* patterns, int64_t count,
                  double amplitude, double gain, double* out) const;
    size_t rows_ = 0;  // entries of one table: 2^(taps / 2)
    uint32_t mask_ = 0;
    std::vector<uint8_t> code_[2];
    // [phase][even, odd][pattern] per distinct pair of rail values; the
    // rails of QPSK share theirs.
    std::vector<double> storage_;
    const double* table_[2] = {nullptr, nullptr};
};

}  // namespace corvane
