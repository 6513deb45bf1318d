/*
 * Turns quantities typed with a unit, such as 2.5MHz or 5us, into numbers, and turns numbers back
 * into text for messages. A parser that takes units hands one of the constant tables to scaled,
 * which has splitNumber cut the text into digits and suffix, looks the suffix up and applies its
 * scale. The parser then makes its own checks of sign, wholeness and range before narrowing the
 * result. parseNumber needs no table and calls splitNumber directly. Text that is refused ends in
 * a UsageError built with arg.
 */
#include "units.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "errors.h"

namespace corvane::cli {

namespace {

// A unit scales by 10^exp10, applied to the decimal text so that 12.5us is
// the double nearest 12.5e-6; or, where no power of ten fits, by `factor`.
struct Unit {
    // Matched exactly, case included; the empty suffix stands for a bare number.
    std::string_view suffix;
    int exp10;
    // 0.0 means there is no factor and exp10 applies; any other value makes scaled ignore exp10.
    double factor = 0.0;
};

std::string quoted(std::string_view text) { return "'" + excerpt(text) + "'"; }

struct Units {
    std::vector<Unit> table;
    std::string_view names;  // how a message lists them
};

// Splits "12.5ms" into 12.5 and "ms". The number must come first and be
// finite; the rest, spaces trimmed, is the unit.
struct Parsed {
    // The number before any unit is applied. The two views beside it point into the caller's text
    // and must not outlive it.
    double value;
    std::string_view number;  // the digits, without a leading '+'
    std::string_view unit;
};

Parsed splitNumber(std::string_view arg, std::string_view text, std::string_view example) {
    std::string_view t = text;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (t.empty()) throw UsageError(std::string(arg), "a value is needed (e.g. " + std::string(example) + ")");
    std::string_view digits = t;
    // from_chars reads a leading minus but not a plus, so the plus is dropped by hand.
    if (digits.front() == '+') digits.remove_prefix(1);
    double value = 0.0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars also accepts "inf" and "nan" without an error, hence the isfinite test. The range
    // case comes first because the next check would report any error as not a number.
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && !std::isfinite(value)))
        throw UsageError(std::string(arg), quoted(text) + " is out of range");
    if (ec != std::errc() || end == digits.data())
        throw UsageError(std::string(arg), quoted(text) + " is not a number (e.g. " + std::string(example) + ")");
    // from_chars stops at the first character that cannot belong to the number: for "12.5 ms" that
    // is the space, which the loop below removes so that "ms" matches the table.
    std::string_view unit(end, static_cast<size_t>(digits.data() + digits.size() - end));
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    return {value, digits.substr(0, static_cast<size_t>(end - digits.data())), unit};
}

// number x 10^exp10, rounded once: the exponent moves in the decimal text.
double decimalScaled(std::string_view number, int exp10, bool& ok) {
    const size_t e = number.find_first_of("eE");
    long exponent = exp10;
    if (e != std::string_view::npos) {
        std::string_view tail = number.substr(e + 1);
        if (!tail.empty() && tail.front() == '+') tail.remove_prefix(1);
        long given = 0;
        auto [p, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), given);
        if (ec != std::errc() || p != tail.data() + tail.size()) {
            ok = false;
            return 0.0;
        }
        exponent += given;
    }
    // Without a typed exponent e is npos, and substr then takes the whole number.
    const std::string text = std::string(number.substr(0, e)) + "e" + std::to_string(exponent);
    double v = 0.0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // A number that was finite as typed can still overflow once scaled, such as 1e308 with the
    // suffix k.
    ok = ec == std::errc() && std::isfinite(v);
    return v;
}

// value x unit factor; `needsUnit` refuses a bare number other than 0, where
// the unit would otherwise be a guess.
double scaled(std::string_view arg, std::string_view text, const Units& units, std::string_view example,
              bool needsUnit, int toExp10 = 0) {
    const auto [value, number, unit] = splitNumber(arg, text, example);
    // Zero is the same in every unit, so it passes bare; the test is on the value, so "0.0" passes
    // too.
    if (unit.empty() && needsUnit && value != 0.0)
        throw UsageError(std::string(arg), quoted(text) + " needs a unit: " + std::string(units.names) + " (e.g. " +
                                               std::string(example) + ")");
    for (const Unit& u : units.table) {
        if (u.suffix == unit) {
            bool ok = true;
            // toExp10 is the power of ten of the unit wanted back. With -3 for milliseconds, "2s"
            // has exponent 0 - (-3) = 3 and gives 2000, while "1min" gives 1 x 60 x 10^3 = 60000.
            // The factor branch leaves ok true, so only the isfinite test below catches its
            // overflow.
            const double v = u.factor != 0.0 ? value * u.factor * std::pow(10.0, -toExp10)
                                             : decimalScaled(number, u.exp10 - toExp10, ok);
            if (!ok || !std::isfinite(v)) throw UsageError(std::string(arg), quoted(text) + " is out of range");
            return v;
        }
    }
    throw UsageError(std::string(arg), "unknown unit " + quoted(unit) + " in " + quoted(text) + " (use " +
                                           std::string(units.names) + "; e.g. " + std::string(example) + ")");
}

// True, with the nearest whole number, when `v` is whole up to the rounding
// of its decimal input.
bool wholeNumber(double v, double& whole) {
    whole = std::nearbyint(v);
    return std::fabs(v - whole) <= 1e-9 * std::max(1.0, std::fabs(v));
}

const Units kRateUnits = {{{"", 0},
                           {"sps", 0},
                           {"Hz", 0},
                           {"k", 3},
                           {"ksps", 3},
                           {"kHz", 3},
                           {"M", 6},
                           {"Msps", 6},
                           {"MHz", 6},
                           {"G", 9},
                           {"Gsps", 9},
                           {"GHz", 9}},
                          "k, M or G, optionally followed by sps"};
const Units kFrequencyUnits = {
    {{"", 0}, {"Hz", 0}, {"k", 3}, {"kHz", 3}, {"M", 6}, {"MHz", 6}, {"G", 9}, {"GHz", 9}},
    "Hz, k, kHz, M, MHz, G or GHz"};
// Every time option (durations, delays, jitter) reads the same units, in
// seconds; each parser then asks for its own unit and whole values of it.
const Units kTimeUnits = {
    {{"", 0}, {"s", 0}, {"ms", -3}, {"us", -6}, {"\u00b5s", -6}, {"ns", -9}, {"min", 0, 60.0}},
    "s, ms, us, ns or min"};
// Passed to scaled as toExp10, to get milliseconds or microseconds instead of seconds.
constexpr int kMs = -3, kUs = -6;
const Units kDecibelUnits = {{{"", 0}, {"dB", 0}}, "dB"};

}  // namespace

int64_t parseRate(std::string_view arg, std::string_view text) {
    const double v = scaled(arg, text, kRateUnits, "10M, 2.5e6 or 48k", false);
    if (v <= 0.0) throw UsageError(std::string(arg), "the rate must be positive, got " + quoted(text));
    double whole;
    if (!wholeNumber(v, whole))
        throw UsageError(std::string(arg), quoted(text) + " is not a whole number of samples per second");
    // The int64_t limit is about 9.22e18, and casting a double beyond it is undefined, so the
    // bound sits just below.
    if (whole >= 9.2e18) throw UsageError(std::string(arg), quoted(text) + " is out of range");
    return static_cast<int64_t>(whole);
}

double parseFrequency(std::string_view arg, std::string_view text) {
    return scaled(arg, text, kFrequencyUnits, "120, -1.5k or 2.5MHz", false);
}

int32_t parseDurationMs(std::string_view arg, std::string_view text) {
    // "0.25s" arrives here as 250. A bare 0 gets past the unit check and is refused by the sign
    // check below.
    const double v = scaled(arg, text, kTimeUnits, "1500ms or 2s", true, kMs);
    if (v <= 0.0) throw UsageError(std::string(arg), "the duration must be positive, got " + quoted(text));
    double whole;
    if (!wholeNumber(v, whole))
        throw UsageError(std::string(arg), quoted(text) + " is " + formatExact(v) +
                                               " ms: durations are made in whole milliseconds");
    // The int32_t maximum is exact as a double, so this comparison is exact and the cast stays in
    // range.
    if (whole > std::numeric_limits<int32_t>::max())
        throw UsageError(std::string(arg), quoted(text) + " is longer than 2147483647 ms");
    return static_cast<int32_t>(whole);
}

double parseDelay(std::string_view arg, std::string_view text) {
    // The table is in seconds and toExp10 stays 0, so "-2ms" gives -0.002.
    return scaled(arg, text, kTimeUnits, "123.4us, -2ms or 0", true);
}

int32_t parseJitterUs(std::string_view arg, std::string_view text) {
    // "2000ns" has exponent -9 - (-6) = -3 and gives 2.
    const double v = scaled(arg, text, kTimeUnits, "5us or 0", true, kUs);
    if (v < 0.0) throw UsageError(std::string(arg), "a jitter bound cannot be negative, got " + quoted(text));
    double whole;
    if (!wholeNumber(v, whole))
        throw UsageError(std::string(arg), quoted(text) + " is " + formatExact(v) +
                                               " us: jitter is applied in whole microseconds");
    // The bound is 2^30, exclusive, which keeps the cast within int32_t.
    if (whole >= 1073741824.0) throw UsageError(std::string(arg), quoted(text) + " is out of range");
    return static_cast<int32_t>(whole);
}

int32_t parseDecibels(std::string_view arg, std::string_view text) {
    const double v = scaled(arg, text, kDecibelUnits, "10 or 10dB", false);
    double whole;
    if (!wholeNumber(v, whole)) throw UsageError(std::string(arg), quoted(text) + " is not a whole number of dB");
    if (std::fabs(whole) > 1000.0) throw UsageError(std::string(arg), quoted(text) + " is out of range");
    return static_cast<int32_t>(whole);
}

double parseNumber(std::string_view arg, std::string_view text) {
    // Spaces around the number are already trimmed, so anything left in unit is stray text.
    const auto [value, number, unit] = splitNumber(arg, text, "12.5");
    if (!unit.empty()) throw UsageError(std::string(arg), quoted(text) + " is not a plain number");
    return value;
}

std::string formatRate(int64_t r) {
    // Largest first, since the first step that fits is used.
    const std::pair<int64_t, const char*> steps[] = {{1000000000, "Gsps"}, {1000000, "Msps"}, {1000, "ksps"}};
    for (auto [f, name] : steps) {
        // A step fits when r is a whole number of its thousandths, so at most three decimals are
        // needed. 3062500 leaves 500 when divided by 1000 and fails for Msps, then prints as
        // "3062.5 ksps". For ksps the divisor is 1, so only rates below 1000 reach the plain sps
        // line.
        if (r >= f && r % (f / 1000) == 0) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.10g %s", static_cast<double>(r) / static_cast<double>(f), name);
            return buf;
        }
    }
    return std::to_string(r) + " sps";
}

std::string formatDuration(int32_t ms) {
    // 2000 gives "2 s", 2500 stays "2500 ms", and 0 gives "0 s".
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

std::string formatExact(double value) {
    char buf[64];
    // Without a precision argument, to_chars writes the fewest digits that read back to the same
    // value.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::to_string(value);
}

}  // namespace corvane::cli
