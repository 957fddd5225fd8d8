#pragma once
// Image coordinates that come from reals. They may lie far outside the image, so they are held
// in 32 bits and saturate instead of wrapping back into it.

#include <cmath>
#include <cstdint>
#include <limits>

namespace quilbar {

// An image dot, or a point far outside the image.
struct DotPoint {
    std::int32_t x;
    std::int32_t y;
};

inline constexpr std::int32_t minDot = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t maxDot = std::numeric_limits<std::int32_t>::max();

// v truncated toward zero, saturated at the 32-bit limits; NaN gives the lower limit. The
// conversion itself is made only for values that fit: a compiler may fold the machine's
// answer for the others (its truncating conversion gives the lower limit) into anything.
constexpr std::int32_t TruncToDot(float v) {
    if (!(v >= -2147483648.0f)) return minDot;   // NaN too
    if (v >= 2147483648.0f) return maxDot;
    return static_cast<std::int32_t>(v);
}

// a + b, saturated at the 32-bit limits.
constexpr std::int32_t AddDots(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = std::int64_t{a} + b;
    if (sum > maxDot) return maxDot;
    if (sum < minDot) return minDot;
    return static_cast<std::int32_t>(sum);
}

static_assert(TruncToDot(-0.998f) == 0);
static_assert(TruncToDot(1e30f) == maxDot && TruncToDot(-1e30f) == minDot);
static_assert(TruncToDot(-2147483648.0f) == minDot);
static_assert(AddDots(maxDot, 1) == maxDot && AddDots(minDot, -1) == minDot);

}  // namespace quilbar
