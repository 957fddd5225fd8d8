/*
 * Hands a label to DrawLabel with the canvas's own rasterizer and image; empty text adds no mark.
 */
#include "drawing/canvas.h"

namespace quilbar {

void DrawText(Canvas& canvas, const LabelTransform& transform, std::int32_t x, std::int32_t y,
              const CharBuffer& text) {
    DrawLabel(transform, canvas.rasterizer, canvas.image, x, y, text);
    canvas.marks += text.length() > 0 ? 1 : 0;
}

}  // namespace quilbar
