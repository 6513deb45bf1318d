// Quantities as a person types them: a number and an optional unit.
// Each parser throws UsageError naming `arg` when the text is not what it
// asks for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::cli {

// Samples per second, a positive whole number: 10M, 2.5e6, 48k, 10Msps, 3062500.
int64_t parseRate(std::string_view arg, std::string_view text);

// Hertz, any sign: 120, -1.5k, 2.5MHz.
double parseFrequency(std::string_view arg, std::string_view text);

// A positive whole number of milliseconds: 1500ms, 2s, 0.25s, 1min.
// Every time option reads the same units: s, ms, us (or µs), ns, min.
int32_t parseDurationMs(std::string_view arg, std::string_view text);

// Seconds, any sign: 123.4us, -2ms, 250ns, 1e-6s, 0.
double parseDelay(std::string_view arg, std::string_view text);

// A jitter bound, a whole number of microseconds from 0 up: 5us, 2000ns, 0.
int32_t parseJitterUs(std::string_view arg, std::string_view text);

// Whole decibels, any sign: 10, 10dB, -3dB.
int32_t parseDecibels(std::string_view arg, std::string_view text);

// A plain finite number, no unit.
double parseNumber(std::string_view arg, std::string_view text);

// For messages and reports: "10 Msps", "48 ksps", "3062500 sps".
std::string formatRate(int64_t samplesPerSecond);

// "200 ms", "2 s".
std::string formatDuration(int32_t ms);

// Shortest text that reads back to the same double.
std::string formatExact(double value);

}  // namespace corvane::cli
