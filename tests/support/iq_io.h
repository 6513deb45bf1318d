// Whole-file helpers for tests: small files only.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "core/sample_types.h"

namespace corvane::test {

std::vector<short2> readIq(const std::string& path);
void writeIq(const std::string& path, const std::vector<short2>& samples);
std::vector<std::complex<double>> toComplex(const std::vector<short2>& s);
std::string readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);
int64_t sizeOf(const std::string& path);  // -1 when missing

// Direct O(N^2) DFT in long double: the slow reference for the transforms.
std::vector<std::complex<double>> referenceDft(const std::vector<std::complex<double>>& x, int sign);

// Estimated delay of b relative to a in samples (b later is positive), by
// FFT cross-correlation and a parabolic fit of the peak; `maxLag` bounds the search.
double estimateDelay(const std::vector<std::complex<double>>& a,
                     const std::vector<std::complex<double>>& b, int maxLag);

}  // namespace corvane::test
