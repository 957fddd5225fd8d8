#pragma once
// Where a plot is drawn: its image, and the rasterizer's position, from which the next
// pen-down stroke starts. Every polyline and label of the plot file reaches the image through
// here.

#include <cstdint>
#include <span>

#include "host/chars.h"
#include "labels/label_drawing.h"
#include "raster/dot_coordinates.h"
#include "raster/line_rasterizer.h"
#include "raster/raster_image.h"

namespace quilbar {

struct Canvas {
    RasterImage image;
    LineRasterizer rasterizer;   // carries over from plot to plot; SetupImage leaves it
    // Pen-down polylines and labels drawn since the caller last set it to 0, whether or not
    // their dots fell on the image: a plot without any draws nothing at all.
    std::int64_t marks = 0;
};

// PlotTo to each point in turn, pen 1 when penDown holds: a polyline from the rasterizer's
// position, or only moves. The rasterizer ends at the last point that lies inside the image
// (or stays where it was when none does). A pen-down polyline counts as a mark.
// Inline: the interpreter draws a polyline for every list of pairs, often of one pair, and
// the call would cost as much as the drawing.
inline void DrawPolyline(Canvas& canvas, std::span<const DotPoint> points, bool penDown) {
    PenWalk walk(canvas.rasterizer, canvas.image);
    for (const DotPoint& point : points) walk.MoveTo(point.x, point.y, penDown);
    walk.Store(canvas.rasterizer);
    canvas.marks += penDown && !points.empty() ? 1 : 0;
}

// The label text with its first character's origin at (x, y); the rasterizer ends at the
// last glyph point inside the image. A text of one character or more counts as a mark.
void DrawText(Canvas& canvas, const LabelTransform& transform, std::int32_t x, std::int32_t y,
              const CharBuffer& text);

}  // namespace quilbar
