// The stored formats of IQ files besides the default complex int16, named
// as SigMF's core:datatype names them. Working samples are at the int16
// scale (full scale 32767) whatever the format: each format maps that
// scale onto its own full scale.
//
//   ci16_le  int16 I, Q (4 bytes): truncated toward zero, saturated at
//            -32768 and 32767, a non-number stored as 0; read back exactly.
//   cf32_le  float32 I, Q (8 bytes): divided by 32768 and rounded to the
//            nearest float, so that full scale is 1.0 as float tools
//            expect; a non-number stored as 0, a magnitude beyond the float
//            range as an infinity; read back times 32768, exactly.
//   ci8      int8 I, Q (2 bytes): divided by 256, truncated toward zero,
//            saturated at -128 and 127, a non-number stored as 0: the top
//            byte of the int16 value, with int16's rounding; read back
//            times 256.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/sample_types.h"

namespace corvane {

enum class SampleFormat { Ci16Le, Cf32Le, Ci8 };

const char* formatName(SampleFormat f);  // "ci16_le", "cf32_le", "ci8"
std::optional<SampleFormat> parseSampleFormat(std::string_view name);
inline constexpr const char* kSampleFormatNames = "ci16_le, cf32_le, ci8";

int64_t bytesPerSample(SampleFormat f);  // 4, 8, 2
// Working units per stored unit: 1, 32768, 256.
double workingPerStored(SampleFormat f);
// The stored value of full scale: 32767, 1.0, 127.
double storedFullScale(SampleFormat f);

// Stored forms of one component.
int8_t toCi8(double v);
float toCf32(double v);

// n working samples into n records of the format at `out`.
void toFormat(SampleFormat f, const double2* in, void* out, int64_t n);
// n records of the format into working samples.
void fromFormat(SampleFormat f, const void* in, double2* out, int64_t n);

// floor(size / record size), or nullopt when the size cannot be read.
std::optional<int64_t> sampleCountOfPath(const char* path, SampleFormat f);

}  // namespace corvane
