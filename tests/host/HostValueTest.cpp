/*
 * Checks the conversion between normalized values and the whole signed 32-bit host range, in both
 * directions.
 */
#include "host/HostValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using zo::host::fromHostValue;
using zo::host::toHostValue;

// 0, 0.5 and 1 map to INT32_MIN, 0 and INT32_MAX; values below 0 and NaN clamp to INT32_MIN, and
// values above 1, infinity included, clamp to INT32_MAX.
TEST(HostValue, ToHostValueSpansTheWholeRangeAndClamps) {
    const struct {
        double x;
        int32_t host;
    } cases[] = {
        {0.0, INT32_MIN},
        {0.5, 0},
        {1.0, INT32_MAX},
        {0.75, 1073741823},
        {-0.25, INT32_MIN},
        {1.5, INT32_MAX},
        {std::numeric_limits<double>::infinity(), INT32_MAX},
        {std::nan(""), INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHostValue(c.x), c.host) << "x = " << c.x;
}

TEST(HostValue, FromHostValueMapsBackToTheNormalizedRange) {
    const struct {
        int32_t host;
        float x;
    } cases[] = {
        {INT32_MIN, 0.0f}, {0, 0.5f}, {INT32_MAX, 1.0f}, {1073741823, 0.75f}, {-858993408, 0.3f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fromHostValue(c.host), c.x) << "host value " << c.host;
}
