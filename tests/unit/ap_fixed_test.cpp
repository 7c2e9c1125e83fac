// The fixed-point word of the camera tables: truncation toward minus infinity, wrap-around,
// infinities to 0, NaN refused.
#include <cfloat>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "hls/ap_fixed.h"

namespace {

typedef ap_fixed<32, 12> fix32;
static_assert(sizeof(fix32) == 4, "one 32-bit word per table entry");

TEST(ApFixed, ConvertsDoublesToTheStoredWord)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        int32_t raw;
    } cases[] = {
        {1400.25, 1468268544},              // a multiple of 2^-20: exact
        {0.1, 104857},                      // floors to just below 0.1
        {-0.1, -104858},                    // floors to just below -0.1
        {2100.5, -2092433408},              // 52.5 above 2048 wraps to 52.5 above -2048
        {2048.0, INT32_MIN},                // 2048 becomes -2048
        {12289.25, 1310720},                // three times the range plus 1.25
        {-4096.75, -786432},                // -0.75 less one whole range
        {0.0, 0},
        {-0.0, 0},
        {1e-7, 0},                          // below one step
        {DBL_TRUE_MIN, 0},
        {-1e-7, -1},                        // just below zero: one step below
        {-DBL_TRUE_MIN, -1},
        {inf, 0},
        {-inf, 0},
        {4503599627370497.0, 1048576},      // 2^52 + 1: wraps to 1
        {-4503599627370497.0, -1048576},
        {1e300, 0},                         // a multiple of every power of two in range
        {-DBL_MAX, 0},
    };
    for (const Case& c : cases) {
        const fix32 f = c.x;
        EXPECT_EQ(f.raw(), c.raw) << c.x;
        EXPECT_EQ(f.to_double(), std::ldexp(c.raw, -20)) << c.x;
    }
    EXPECT_EQ(static_cast<double>(fix32(1400.25)), 1400.25);
}

TEST(ApFixed, OtherWidthsFollowTheSameRules)
{
    EXPECT_EQ((ap_fixed<8, 4>(7.9375).raw()), 127);
    EXPECT_EQ((ap_fixed<8, 4>(8.0).raw()), -128);
    EXPECT_EQ((ap_fixed<8, 4>(-0.01).raw()), -1);
    EXPECT_EQ((ap_fixed<64, 32>(-0.5).raw()), -(int64_t{1} << 31));
    EXPECT_EQ((ap_fixed<64, 32>(1e15 + 0.5).raw()), -6573425866464821248); // wraps past 2^31
}

TEST(ApFixedDeathTest, NaNEndsTheProcessWithStatus1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fix32(std::nan("")), ::testing::ExitedWithCode(1),
                "^\\[E\\] ap_fixed<32, \\.\\.\\.>: "
                "trying to assign NaN to fixed point value\\.\n$");
}

} // namespace
