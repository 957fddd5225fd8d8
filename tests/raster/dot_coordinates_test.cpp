#include "raster/dot_coordinates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quilbar {
namespace {

// The conversion at run time gives what the rule gives at compile time, at the limits too.
TEST(TruncToDot, SaturatesAndTruncatesAtRunTime) {
    constexpr float infinity = std::numeric_limits<float>::infinity();
    struct Case { float v; std::int32_t expected; };
    const Case cases[] = {
        {0.0f, 0}, {-0.998f, 0}, {0.998f, 0}, {431.99f, 431}, {-1.5f, -1},
        {2147483520.0f, 2147483520}, {-2147483520.0f, -2147483520},
        {2147483648.0f, maxDot}, {-2147483648.0f, minDot}, {1e30f, maxDot}, {-1e30f, minDot},
        {infinity, maxDot}, {-infinity, minDot}, {std::nanf(""), minDot}, {-std::nanf(""), minDot},
    };
    for (const Case& c : cases) {
        volatile float v = c.v;   // not folded at compile time
        EXPECT_EQ(TruncToDot(v), c.expected) << c.v;
    }
}

}  // namespace
}  // namespace quilbar
