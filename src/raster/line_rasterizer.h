#pragma once
// The program's only drawing primitive: pen moves and straight lines one dot wide.

#include <cstddef>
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

// The pieces of PlotTo, for callers that draw many short lines in a row.

// SetDot's store without its division: the word of row y that holds column x, and the
// column's bit in it. 0 <= x < width, 0 <= y < height.
inline void SetLineDot(RasterImage& image, int x, int y) {
    image.bits[static_cast<std::size_t>(image.rowStart[static_cast<std::size_t>(y)] + (x >> 4))] |=
        image.bitMask[static_cast<std::size_t>(x & 15)];
}

// The dot between the ends of a line at most two dots long in each direction (adx and ady),
// if it has one: a line two dots long along its major axis has it at the middle of that
// axis, and on the minor axis at the middle too when the line is diagonal, else level with
// the end that comes first along the major axis, as DrawLineBetween walks it. Shorter lines
// have none. Lines of two dots are few: testing for them costs less than a store of nothing,
// which would make the next store to that word wait for it.
inline void SetShortLineMiddle(RasterImage& image, int x0, int y0, int x1, int y1, int adx, int ady) {
    if (adx != 2 && ady != 2) return;
    const int mx = adx == 2 ? (x0 + x1) >> 1 : (y0 < y1 ? x0 : x1);
    const int my = ady == 2 ? (y0 + y1) >> 1 : (x0 < x1 ? y0 : y1);
    SetLineDot(image, mx, my);
}

// The dots between (x0, y0) and (x1, y1), both inside the image, for a line longer than one
// dot in some direction; the ends may be set as well. Either order sets the same dots.
void DrawLineBetween(RasterImage& image, int x0, int y0, int x1, int y1);

// PlotTo for a run of points, with the current position held in registers meanwhile: made
// from the rasterizer, moved point by point, and stored back into it at the end. Within a
// run, a line that starts where the last one ended does not set its start again.
struct PenWalk {
    RasterImage& image;
    int cx;
    int cy;
    // The image's size (0 for a negative one), held here: read from the image, it would be read
    // again behind every store of a dot, which might have changed it as far as a compiler knows.
    std::uint32_t width;
    std::uint32_t height;
    bool atSetDot = false;   // (cx, cy) was set by the line that ended there

    PenWalk(const LineRasterizer& rasterizer, RasterImage& target)
        : image(target), cx(rasterizer.cx), cy(rasterizer.cy),
          width(static_cast<std::uint32_t>(target.width > 0 ? target.width : 0)),
          height(static_cast<std::uint32_t>(target.height > 0 ? target.height : 0)) {}

    // PlotTo(x, y) with pen 1 when draw holds, any other pen when it does not. A negative x or y
    // is a huge one unsigned, outside the image as well.
    void MoveTo(std::int32_t x, std::int32_t y, bool draw) {
        if (static_cast<std::uint32_t>(x) >= width || static_cast<std::uint32_t>(y) >= height) return;
        MoveInside(x, y, draw);
    }

    // MoveTo for a point the caller has found inside the image.
    void MoveInside(int x, int y, bool draw) {
        if (draw) {
            if (!atSetDot) SetLineDot(image, cx, cy);
            SetLineDot(image, x, y);
            // Lines of the same dot, of one and of two dots come in no order that could be
            // predicted: they take no line walk, and no branch of their own.
            const int adx = x > cx ? x - cx : cx - x;
            const int ady = y > cy ? y - cy : cy - y;
            if (adx <= 2 && ady <= 2) {
                SetShortLineMiddle(image, cx, cy, x, y, adx, ady);
            } else {
                DrawLineBetween(image, cx, cy, x, y);
            }
        }
        atSetDot = draw;
        cx = x;
        cy = y;
    }

    void Store(LineRasterizer& rasterizer) const {
        rasterizer.cx = static_cast<std::int16_t>(cx);
        rasterizer.cy = static_cast<std::int16_t>(cy);
    }
};

}  // namespace quilbar
