// Working and stored complex samples.
#pragma once

#include <bit>
#include <cstdint>

namespace corvane {

static_assert(std::endian::native == std::endian::little,
              "IQ files are little-endian and are written from memory as they stand");

// One complex sample in working precision.
struct double2 {
    double x;  // in-phase
    double y;  // quadrature
};

// One stored complex sample: the 4-byte record of every IQ file.
struct short2 {
    int16_t x;
    int16_t y;
};

static_assert(sizeof(double2) == 16 && sizeof(short2) == 4);

inline constexpr int64_t kBytesPerSample = 4;

}  // namespace corvane
