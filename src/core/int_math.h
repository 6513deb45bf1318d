// Integer arithmetic the signal code shares.
#pragma once

#include <cstdint>

namespace corvane {

// floor(a / b) for b > 0, negative a too (C++ division truncates toward 0).
inline constexpr int64_t floorDiv(int64_t a, int64_t b) { return (a >= 0 ? a : a - b + 1) / b; }

}  // namespace corvane
