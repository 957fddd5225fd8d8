#pragma once
// The one-bit picture the plot is drawn into and printed from.

#include <array>
#include <cstdint>

namespace quilbar {

// 16 dots a word, leftmost dot in bit 0; rows from the bottom of the printout (y = 0) to
// its top (y = height - 1), each row wordsPerRow = width / 16 words, no gaps.
struct RasterImage {
    static constexpr int storeWords = 9660;
    static constexpr int maxRows = 360;

    std::array<std::uint16_t, storeWords> bits{};
    std::array<std::int16_t, maxRows> rowStart{};
    std::array<std::uint16_t, 16> bitMask{};
    std::int16_t width = 0;
    std::int16_t height = 0;
    std::int16_t sizeCode = 8;   // 4 = full size, 8 = quarter size
};

// Fixes the geometry, fills rowStart and bitMask, and clears the whole store.
void SetupImage(RasterImage& image, std::int16_t sizeCode, std::int16_t width, std::int16_t height);

// Sets dot (x, y); the caller guarantees 0 <= x < width and 0 <= y < height.
void SetDot(RasterImage& image, int x, int y);

// True when dot (x, y) is set; same precondition as SetDot.
bool TestDot(const RasterImage& image, int x, int y);

}  // namespace quilbar
