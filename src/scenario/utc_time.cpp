/*
 * Converts between ISO 8601 text and seconds since 1970 by way of a day count. parseUtc walks the
 * text left to right with digits and expect, which advance one shared position, then checks the
 * ranges before it computes the day number. formatUtc goes back the same way through
 * civilFromDays. Arithmetic on instants keeps the fraction in [0, 1) by carrying into the whole
 * seconds.
 */
#include "scenario/utc_time.h"

#include <cmath>
#include <cstdio>

namespace corvane {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last, so January and February belong
    // to the year before. For 1970-01-01 that gives y = 1969, era 4, yoe 369, doy 306 and doe
    // 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Undoes daysFromCivil: day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which is
// January 1 of 1969 + 1.
void civilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

unsigned daysInMonth(std::int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Exactly n digits at text[pos]; advances pos.
bool digits(std::string_view text, size_t& pos, int n, int* out) {
    // A failure leaves pos and *out as they were.
    if (pos + static_cast<size_t>(n) > text.size()) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const char c = text[pos + static_cast<size_t>(i)];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += static_cast<size_t>(n);
    *out = v;
    return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::optional<UtcInstant> parseUtc(std::string_view text) {
    size_t p = 0;
    int year, month, day, hour, minute, second;
    if (!digits(text, p, 4, &year) || !expect(text, p, '-') || !digits(text, p, 2, &month) ||
        !expect(text, p, '-') || !digits(text, p, 2, &day))
        return std::nullopt;
    if (p >= text.size() || (text[p] != 'T' && text[p] != 't' && text[p] != ' ')) return std::nullopt;
    ++p;
    if (!digits(text, p, 2, &hour) || !expect(text, p, ':') || !digits(text, p, 2, &minute) ||
        !expect(text, p, ':') || !digits(text, p, 2, &second))
        return std::nullopt;
    long double fraction = 0;
    if (p < text.size() && (text[p] == '.' || text[p] == ',')) {
        ++p;
        long double scale = 0.1L;
        const size_t start = p;
        for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p, scale /= 10) fraction += (text[p] - '0') * scale;
        if (p == start) return std::nullopt;
    }
    int offsetMinutes = 0;
    if (p < text.size() && (text[p] == 'Z' || text[p] == 'z')) {
        ++p;
    } else if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        const int sign = text[p++] == '-' ? -1 : 1;
        int oh, om;
        if (!digits(text, p, 2, &oh) || !expect(text, p, ':') || !digits(text, p, 2, &om) || oh > 23 || om > 59)
            return std::nullopt;
        offsetMinutes = sign * (oh * 60 + om);
    }
    if (p != text.size()) return std::nullopt;
    // The month is tested before daysInMonth uses it as an index. A long run of nines can round
    // the fraction up to 1, which is refused as well.
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)) ||
        hour > 23 || minute > 59 || second > 59 || fraction >= 1)
        return std::nullopt;
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // A local time ahead of UTC loses its offset: 12:00:00+02:00 is 10:00:00Z.
    return UtcInstant{days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60, fraction};
}

UtcInstant addSeconds(const UtcInstant& t, long double offset) {
    // floor keeps the part added to the fraction non-negative: -0.25 splits into -1 and 0.75, and
    // with a fraction of 0.5 the sum 1.25 carries the second back.
    const long double whole = std::floor(offset);
    long double fraction = t.fraction + (offset - whole);
    std::int64_t seconds = t.seconds + static_cast<std::int64_t>(whole);
    const long double carry = std::floor(fraction);
    seconds += static_cast<std::int64_t>(carry);
    fraction -= carry;
    return {seconds, fraction};
}

long double secondsBetween(const UtcInstant& a, const UtcInstant& b) {
    // The whole seconds are subtracted as integers first, so a large count does not cost the
    // fraction its precision.
    return static_cast<long double>(b.seconds - a.seconds) + (b.fraction - a.fraction);
}

std::string formatUtc(const UtcInstant& t, int digitsWanted) {
    const int n = digitsWanted < 0 ? 0 : digitsWanted > 12 ? 12 : digitsWanted;
    const long double scale = std::pow(10.0L, n);
    long long ticks = std::llround(t.fraction * scale);
    std::int64_t seconds = t.seconds;
    // Rounding can fill the second: 0.9996 to three digits gives 1000 ticks. The carry comes
    // before the split into days, so 23:59:59.9996 rolls over to the next date.
    if (ticks >= static_cast<long long>(scale)) {
        ticks -= static_cast<long long>(scale);
        ++seconds;
    }
    // Rounds down before 1970 too: -1 gives day -1 and rest 86399, which is 23:59:59.
    const std::int64_t day = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t rest = seconds - day * 86400;
    std::int64_t y;
    unsigned m, d;
    civilFromDays(day, &y, &m, &d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    std::string out = buf;
    if (n > 0) {
        std::snprintf(buf, sizeof buf, ".%0*lld", n, ticks);
        out += buf;
    }
    return out + "Z";
}

}  // namespace corvane
