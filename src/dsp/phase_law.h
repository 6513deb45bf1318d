// Frequency offsets of any real size, with an optional linear drift, or a
// phase given block by block as a polynomial in the sample index. Every
// sample's phase comes from its own index in about 106-bit arithmetic, so
// no error accumulates over a stream and a sample's rotation does not depend
// on how the stream is cut into blocks.
#pragma once

#include <cstdint>

#include "core/sample_types.h"

namespace corvane {

// hi + lo unevaluated, |lo| at most half an ulp of hi.
struct WideValue {
    double hi = 0.0;
    double lo = 0.0;
};

// Sample k of a stream is turned by 2 pi theta(k), theta(k) = sum over i of
// turns[i] (k - origin)^i, in turns. k - origin stays within +-2^62.
struct PhaseLaw {
    int64_t origin = 0;
    WideValue turns[4];

    // hz at sampleRate with a drift of hzPerSecond: sample k is turned by
    // 2 pi (hz m / R + hzPerSecond m^2 / (2 R^2)), m = k + 1: the phase is
    // taken one sample ahead of the index, as shiftFrequency takes it, so a
    // whole-hertz offset gives shiftFrequency's rotation within rounding.
    // sampleRate > 0; non-finite arguments give a non-finite block.
    static PhaseLaw offset(double hz, double hzPerSecond, int64_t sampleRate);

    // theta(k) = c0 + c1 (k - origin) + c2 (k - origin)^2 + c3 (k - origin)^3
    // turns, each coefficient taken as exact: a law given per block, origin
    // at the block. c0 keeps its full precision only when small: reduce it
    // by whole turns first.
    static PhaseLaw polynomial(int64_t origin, double c0, double c1, double c2, double c3);

    // theta(k) less its nearest whole number, in [-0.5, 0.5]: what the
    // rotation uses, for callers that record or compare phases.
    double turnAt(int64_t k) const;
};

// out[j] = in[j] e^(2 pi i theta(first + j)) for j < n; in may be out.
void rotateByLaw(const PhaseLaw& law, const double2* in, double2* out, int32_t n, int64_t first);
// sum[j] = gain in[j] e^(2 pi i theta(first + j)), plus sum[j] when add,
// for j < n: rotateByLaw's turns within about 2^-38, taken by recurrence
// (kernels::LineTable::turnAndAdd); in may not be sum.
void turnAndAdd(const PhaseLaw& law, const double2* in, double2* sum, int32_t n, int64_t first, double gain, bool add);

// The shifter as a stage of a block chain: it keeps no signal, so any block
// may be processed on any thread in any order, with the same bits.
class PhaseShifter {
public:
    explicit PhaseShifter(const PhaseLaw& law) : law_(law) {}

    // The law for the blocks that follow, e.g. one fitted per block.
    void setLaw(const PhaseLaw& law) { law_ = law; }
    const PhaseLaw& law() const { return law_; }

    // dst[j] = src[j] turned by the law at index streamIndex + j; dst may be src.
    void process(const double2* src, double2* dst, int32_t count, int64_t streamIndex) const {
        rotateByLaw(law_, src, dst, count, streamIndex);
    }

private:
    PhaseLaw law_;
};

}  // namespace corvane
