/*
 * Checks parsing, arithmetic and formatting of UTC instants held as whole seconds since 1970 plus
 * a fraction. The fraction counts forward even before 1970, and bad text gives an empty optional.
 */
#include <gtest/gtest.h>

#include "scenario/utc_time.h"

using namespace corvane;

TEST(UtcTime, ParsesIsoDates) {
    const struct {
        const char* text;
        long long seconds;
        long double fraction;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0, 0},
        {"2000-01-01T12:00:00Z", 946728000, 0},
        {"2024-02-29T23:59:59.75Z", 1709251199, 0.75L},
        {"2024-06-15T14:00:00.000000001+02:00", 1718452800, 1e-9L},
        {"2024-06-15 12:00:00", 1718452800, 0},
        {"1969-12-31T23:59:59.5Z", -1, 0.5L},
        {"2026-12-24T20:00:00,125-01:30", 1798142400 + 5400, 0.125L},
    };
    // Half a second before 1970 is -1 and 0.5. An offset is subtracted, so 14:00+02:00 is 12:00
    // UTC and -01:30 adds 5400 seconds; with no zone the text is read as UTC.
    for (const auto& c : cases) {
        const auto t = parseUtc(c.text);
        ASSERT_TRUE(t.has_value()) << c.text;
        EXPECT_EQ(t->seconds, c.seconds) << c.text;
        EXPECT_NEAR(static_cast<double>(t->fraction), static_cast<double>(c.fraction), 1e-18) << c.text;
    }
}

TEST(UtcTime, RefusesWhatIsNotADate) {
    for (const char* text : {"", "yesterday", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-04-31T00:00:00Z",
                             "2024-06-15T24:00:00Z", "2024-06-15T12:60:00Z", "2024-06-15T12:00:60Z", "2024-06-15",
                             "2024-06-15T12:00:00.Z", "2024-06-15T12:00:00Zjunk", "2024-6-15T12:00:00Z",
                             "2024-06-15T12:00:00+25:00", "12345678901234567890"})
        EXPECT_FALSE(parseUtc(text).has_value()) << text;
}

TEST(UtcTime, ArithmeticAndFormat) {
    const UtcInstant t = *parseUtc("2024-12-31T23:59:59.999999999Z");
    EXPECT_EQ(formatUtc(t, 9), "2024-12-31T23:59:59.999999999Z");
    // Formatting rounds to the digits asked for, and here the carry runs through to the year.
    EXPECT_EQ(formatUtc(t, 3), "2025-01-01T00:00:00.000Z");
    const UtcInstant later = addSeconds(t, 0.25L);
    EXPECT_EQ(formatUtc(later, 6), "2025-01-01T00:00:00.250000Z");
    EXPECT_NEAR(static_cast<double>(secondsBetween(t, later)), 0.25, 1e-15);
    // The exact result ends in 59.499999999, which rounds to 59.5 at one digit.
    EXPECT_EQ(formatUtc(addSeconds(t, -86400.5L), 1), "2024-12-30T23:59:59.5Z");
    EXPECT_EQ(formatUtc(*parseUtc("1969-07-20T20:17:40Z"), 0), "1969-07-20T20:17:40Z");
}
