// The stored formats of IQ files besides the default complex int16, named
// as SigMF's core:datatype names them. Working samples are at the int16
// scale (full scale 32767) whatever the format: each format maps that
// scale onto its own full scale, from the unquantised working value.
//
//   ci16_le  int16 I, Q (4 bytes): truncated toward zero, saturated at
//            -32768 and 32767, a non-number stored as 0; read back exactly.
//   cf32_le  float32 I, Q (8 bytes): divided by 32768 and rounded to the
//            nearest float, so that 1.0 is 32768 working units (full
//            scale) as float tools expect; a non-number stored as 0, a
//            magnitude beyond the float range as an infinity; read back
//            times 32768, exactly.
//   ci8      int8 I, Q (2 bytes): divided by 256, rounded to the nearest
//            integer (halves away from zero), saturated at -128 and 127, a
//            non-number stored as 0; read back times 256.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/sample_types.h"
#include "core/storage.h"

namespace corvane {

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

// n working samples, each times storage.scale, into n records of its
// format at `out`, counting saturated components if asked. Plain storage
// is the exports' conversion.
void store(const Storage& storage, const double2* in, void* out, int64_t n);
// n working samples into n records of the format at `out`.
inline void toFormat(SampleFormat f, const double2* in, void* out, int64_t n) { store(Storage{f}, in, out, n); }
// store() of samples given as their real and imaginary parts.
void storeParts(const Storage& storage, const double* re, const double* im, int64_t n, void* out);
// The largest record of any format, in bytes.
inline constexpr int64_t kWidestRecord = 8;
// n records of the format into working samples.
void fromFormat(SampleFormat f, const void* in, double2* out, int64_t n);

// The first of n records of the format holding a component that is not a
// finite number; n when there is none (the integer formats never do).
int64_t firstNonFinite(SampleFormat f, const void* records, int64_t n);

// floor(size / record size), or nullopt when the size cannot be read.
std::optional<int64_t> sampleCountOfPath(const char* path, SampleFormat f);

}  // namespace corvane
