// Conversion between working and stored precision.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/sample_types.h"

namespace corvane {

// Truncates toward zero and saturates: wrapping would turn a large positive
// sample into a large negative one. A non-number stores 0. Range and NaN are
// tested before the cast, which would be undefined behaviour out of range.
inline int16_t toStored(double v) {
    if (!(v == v)) return 0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(v);
}

// Fills out[0 .. n-1]; out holds at least n records.
void toStored(const double2* in, short2* out, int64_t n);

// Exact conversion of n stored records to working precision.
void fromStored(const short2* in, double2* out, int64_t n);

}  // namespace corvane
