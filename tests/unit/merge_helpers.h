// Inputs and measurements for the merge tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "corvane.h"
#include "dsp/transform_engines.h"
#include "merge/merge.h"
#include "support/iq_io.h"
#include "support/temp_dir.h"

namespace corvane::test {

// A file of `bytes` zero bytes that occupies no disk space.
inline void writeSparse(const std::string& path, int64_t bytes) {
    writeBytes(path, "");
    std::filesystem::resize_file(path, static_cast<uintmax_t>(bytes));
}

struct Tone {
    double amplitude;
    int64_t bin;  // cycles per block of `period` samples; negative below 0 Hz
};

// count samples of a sum of whole-bin tones, rounded to the nearest stored value.
inline std::vector<short2> tones(int64_t count, int64_t period, const std::vector<Tone>& parts) {
    std::vector<short2> s(static_cast<size_t>(count));
    for (int64_t n = 0; n < count; ++n) {
        std::complex<double> v = 0;
        for (const Tone& t : parts) {
            const int64_t phase = ((t.bin * n) % period + period) % period;  // exact turn count
            v += std::polar(t.amplitude, 2 * std::numbers::pi * double(phase) / double(period));
        }
        s[n] = {static_cast<int16_t>(std::lround(v.real())), static_cast<int16_t>(std::lround(v.imag()))};
    }
    return s;
}

inline std::vector<short2> constant(int64_t count, short2 value) {
    return std::vector<short2>(static_cast<size_t>(count), value);
}

// Magnitude spectrum of samples [first, first + length) of a recording,
// divided by the length: a whole-bin tone of amplitude A shows as one bin of
// magnitude A.
inline std::vector<double> spectrumOf(const std::vector<short2>& s, size_t first, int length) {
    IfeCTCDFT dft;
    EXPECT_EQ(dft.init(length, 2, 1), 0);
    std::vector<double2> v(length);
    for (int i = 0; i < length; ++i) v[i] = {double(s[first + i].x), double(s[first + i].y)};
    EXPECT_EQ(dft.forward(v.data(), v.data()), 0);
    std::vector<double> mag(length);
    for (int i = 0; i < length; ++i) mag[i] = std::hypot(v[i].x, v[i].y) / length;
    return mag;
}

// The bin of frequency hz in a natural-order spectrum of `length` bins of `spacing` hertz.
inline size_t binOf(int64_t hz, int64_t spacing, int length) {
    EXPECT_EQ(hz % spacing, 0) << hz;
    return static_cast<size_t>(((hz / spacing) % length + length) % length);
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The four C exports behind one call; mergeSignals ignores the third input.
enum class Export { Two, Ex, MN, M };

inline const char* exportName(Export e) {
    switch (e) {
        case Export::Two: return "mergeSignals";
        case Export::Ex: return "mergeSignalsEx";
        case Export::MN: return "mergeSignalsEx_MN";
        case Export::M: return "mergeSignalsEx_M";
    }
    return "?";
}

inline int inputCount(Export e) { return e == Export::Two ? 2 : 3; }

inline MergeResult callExport(Export e, int64_t inputRate, const char* const in[3], const int64_t c[3],
                              int64_t outputRate, const char* out) {
    switch (e) {
        case Export::Two: return mergeSignals(inputRate, in[0], c[0], in[1], c[1], outputRate, out);
        case Export::Ex: return mergeSignalsEx(inputRate, in[0], c[0], in[1], c[1], in[2], c[2], outputRate, out);
        case Export::MN: return mergeSignalsEx_MN(inputRate, in[0], c[0], in[1], c[1], in[2], c[2], outputRate, out);
        case Export::M: return mergeSignalsEx_M(inputRate, in[0], c[0], in[1], c[1], in[2], c[2], outputRate, out);
    }
    return -1;
}

}  // namespace corvane::test
