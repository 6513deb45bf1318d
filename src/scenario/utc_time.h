// UTC instants from ISO 8601 text, on a continuous scale of seconds since
// 1970-01-01T00:00:00Z without leap seconds (a recording that spans one is
// off by that second after it; none is scheduled before 2035 at the earliest).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct UtcInstant {
    std::int64_t seconds = 0;   // whole seconds since 1970-01-01T00:00:00Z
    long double fraction = 0;   // [0, 1)
};

// "YYYY-MM-DDTHH:MM:SS[.fraction][Z|+HH:MM|-HH:MM]" (a space may stand for
// the T; no suffix means UTC). Nothing if the text is not a real date and
// time: month 13, February 30, hour 24, second 60 (leap seconds are not on
// this scale), trailing characters.
std::optional<UtcInstant> parseUtc(std::string_view text);

// The instant `offset` seconds later (offset may be negative or fractional).
UtcInstant addSeconds(const UtcInstant& t, long double offset);

// Seconds from a to b.
long double secondsBetween(const UtcInstant& a, const UtcInstant& b);

// "YYYY-MM-DDTHH:MM:SS.fffffffffZ" with `digits` fractional digits (0..12), rounded.
std::string formatUtc(const UtcInstant& t, int digits = 9);

}  // namespace corvane
