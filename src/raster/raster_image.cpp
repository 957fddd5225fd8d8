#include "raster/raster_image.h"

#include <algorithm>

namespace quilbar {

void SetupImage(RasterImage& image, std::int16_t sizeCode, std::int16_t width, std::int16_t height) {
    image.sizeCode = sizeCode;
    image.width = width;
    image.height = height;

    const int wordsPerRow = width / 16;
    // rowStart has room for maxRows rows; a larger height must not write past it.
    const int rows = std::clamp<int>(height, 0, RasterImage::maxRows);
    int start = 0;
    for (int y = 0; y < rows; ++y) {
        image.rowStart[static_cast<std::size_t>(y)] = static_cast<std::int16_t>(start);
        start += wordsPerRow;
    }

    std::uint16_t mask = 1;
    for (auto& m : image.bitMask) {
        m = mask;
        mask = static_cast<std::uint16_t>(mask << 1);
    }

    // The whole store, whatever the geometry: the words behind the last row of a smaller
    // image must not keep dots of an earlier plot.
    image.bits.fill(0);
}

void SetDot(RasterImage& image, int x, int y) {
    image.bits[static_cast<std::size_t>(image.rowStart[static_cast<std::size_t>(y)] + x / 16)] |=
        image.bitMask[static_cast<std::size_t>(x % 16)];
}

bool TestDot(const RasterImage& image, int x, int y) {
    return (image.bits[static_cast<std::size_t>(image.rowStart[static_cast<std::size_t>(y)] + x / 16)] &
            image.bitMask[static_cast<std::size_t>(x % 16)]) != 0;
}

}  // namespace quilbar
