#pragma once
// Image coordinates that come from reals. They may lie far outside the image, so they are held
// in 32 bits and saturate instead of wrapping back into it.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quilbar {

// An image dot, or a point far outside the image.
struct DotPoint {
    std::int32_t x;
    std::int32_t y;
};

inline constexpr std::int32_t minDot = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t maxDot = std::numeric_limits<std::int32_t>::max();

// v truncated toward zero, saturated at the 32-bit limits; NaN gives the lower limit.
constexpr std::int32_t TruncToDot(float v) {
#if defined(__SSE2__)
    if (!std::is_constant_evaluated()) {
        // The truncating conversion gives the lower limit for NaN and for everything out of
        // range; only a positive v among them belongs at the upper one. One test, not three.
        const std::int32_t t = _mm_cvttss_si32(_mm_set_ss(v));
        return t == minDot && v > 0.0f ? maxDot : t;
    }
#endif
    if (v != v) return minDot;
    if (v >= 2147483648.0f) return maxDot;
    if (v < -2147483648.0f) return minDot;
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
