#pragma once
// The program's only drawing primitive: pen moves and straight lines one dot wide.

#include <cstdint>

#include "raster/raster_image.h"

namespace quilbar {

// The current pen position, always a dot inside the image. It starts at (0, 0) and carries
// over from plot to plot; SetupImage does not touch it.
struct LineRasterizer {
    std::int16_t cx = 0;
    std::int16_t cy = 0;
};

// Ignores (x, y) outside the image. Otherwise pen 1 draws the line from the current position
// to (x, y), any other pen only moves; (x, y) becomes the current position.
void PlotTo(LineRasterizer& rasterizer, RasterImage& image, std::int32_t x, std::int32_t y,
            std::int16_t pen);

}  // namespace quilbar
