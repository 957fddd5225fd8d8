#include "drawing/canvas.h"

namespace quilbar {

void DrawPolyline(Canvas& canvas, std::span<const DotPoint> points, bool penDown) {
    PenWalk walk(canvas.rasterizer, canvas.image);
    for (const DotPoint& point : points) walk.MoveTo(point.x, point.y, penDown);
    walk.Store(canvas.rasterizer);
    canvas.marks += penDown && !points.empty() ? 1 : 0;
}

void DrawText(Canvas& canvas, const LabelTransform& transform, std::int32_t x, std::int32_t y,
              const CharBuffer& text) {
    DrawLabel(transform, canvas.rasterizer, canvas.image, x, y, text);
    canvas.marks += text.length() > 0 ? 1 : 0;
}

}  // namespace quilbar
