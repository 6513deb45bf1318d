/*
 * Checks the conversion between stored 16-bit samples and working doubles: single values at the
 * edges of the range, then a block there and back, then blocks with nothing to convert.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "samples/conversion.h"

using namespace corvane;

// Truncation is told from flooring by -0.7, which gives 0 and not -1. Values past the 32-bit
// range, such as 2147483648.0, and NaN are listed because a bare cast to an integer is undefined
// for them.
TEST(Conversion, TruncatesTowardZeroAndSaturates) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in;
        int16_t out;
    } cases[] = {
        {0.0, 0},          {-0.0, 0},           {-0.999, 0},       {1.999, 1},       {-1.999, -1},
        {353.9, 353},      {-353.9, -353},      {-0.7, 0},         {32767.5, 32767}, {32767.9, 32767},
        {32768.0, 32767},  {-32768.0, -32768},  {-32768.9, -32768}, {-32769.0, -32768}, {40000.0, 32767},
        {65536.0, 32767},  {1e10, 32767},       {-1e10, -32768},   {inf, 32767},     {-inf, -32768},
        {std::nan(""), 0}, {2147483648.0, 32767}, {-2147483649.0, -32768}, {1e300, 32767},
    };
    for (const auto& c : cases) EXPECT_EQ(toStored(c.in), c.out) << "input " << c.in;
}

TEST(Conversion, BlockRoundTripIsExactForStoredValues) {
    const short2 stored[] = {{1, -2}, {32767, -32768}, {0, 0}, {-1, 1}};
    double2 work[4];
    short2 back[4];
    fromStored(stored, work, 4);
    toStored(work, back, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(work[i].x, stored[i].x);
        EXPECT_EQ(back[i].x, stored[i].x);
        EXPECT_EQ(back[i].y, stored[i].y);
    }
}

// An empty block, as an empty vector hands it over: null pointers, nothing
// converted and nothing touched (found by fuzzing the reader under UBSan).
TEST(Conversion, EmptyBlocksWithNullPointersConvertNothing) {
    toStored(static_cast<const double2*>(nullptr), nullptr, 0);
    fromStored(nullptr, nullptr, 0);
    short2 untouched{7, -7};
    // A negative count is taken as empty even with a real destination, so the 7 and -7 must
    // survive.
    toStored(static_cast<const double2*>(nullptr), &untouched, -1);
    EXPECT_EQ(untouched.x, 7);
    EXPECT_EQ(untouched.y, -7);
}
