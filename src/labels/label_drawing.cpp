#include "labels/label_drawing.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "labels/stroke_font.h"
#include "raster/dot_coordinates.h"

namespace quilbar {
namespace {

// Characters of a label are 1.49 character widths (6 units) apart. The product is taken in
// single precision; it lies one unit in the last place above the literal 8.94f.
constexpr float labelPitch = 6.0f * 1.49f;
static_assert(labelPitch == 8.9400005f && labelPitch != 8.94f);

// A character move counts a space as 8.95 units, not the pitch, and a line as 16 units.
constexpr float moveSpace = 8.95f;
constexpr float moveLine = 16.0f;

}  // namespace

void SetupLabelTransform(LabelTransform& transform, float charHeight, float charAspect,
                         float& dirY, float& dirX, float slant, std::int16_t width,
                         std::int16_t height, float refWidth, float refHeight) {
    const float wu = (charHeight * charAspect) / 6.0f;
    const float hv = charHeight / 8.0f;
    // Image x has more dots per centimetre than image y; every x contribution is scaled by r.
    const float r = (refHeight * static_cast<float>(width)) /
                    (refWidth * static_cast<float>(height));
    const float len = std::sqrt((dirY * dirY) + (dirX * dirX));
    if (len == 0.0f) return;
    dirY = dirY / len;
    dirX = dirX / len;

    transform.xu = r * (wu * dirX);
    transform.xv = r * (((slant * wu) * dirX) - (hv * dirY));
    transform.yu = wu * dirY;
    transform.yv = (hv * dirX) + (slant * transform.yu);
    transform.advanceX = labelPitch * transform.xu;
    transform.advanceY = labelPitch * transform.yu;
}

void DrawLabel(const LabelTransform& transform, LineRasterizer& rasterizer, RasterImage& image,
               std::int32_t x, std::int32_t y, const CharBuffer& text) {
    // A damaged length must not read past the buffer.
    const int last = std::min<int>(text.last(), static_cast<int>(text.element.size()) - 1);
    if (last <= 1) return;

    // Glyph points lie on a grid of 7 u by 11 v values: each product of the transform is
    // taken once per label, not once per point; the sums are formed per point as before.
    constexpr int lowestV = -2;
    std::array<float, 7> xuTimesU{}, yuTimesU{};
    std::array<float, 11> xvTimesV{}, yvTimesV{};
    for (int u = 0; u < 7; ++u) {
        xuTimesU[static_cast<std::size_t>(u)] = transform.xu * static_cast<float>(u);
        yuTimesU[static_cast<std::size_t>(u)] = transform.yu * static_cast<float>(u);
    }
    for (int v = lowestV; v <= 8; ++v) {
        xvTimesV[static_cast<std::size_t>(v - lowestV)] = transform.xv * static_cast<float>(v);
        yvTimesV[static_cast<std::size_t>(v - lowestV)] = transform.yv * static_cast<float>(v);
    }

    // PlotTo for each point, with the pen position kept in registers meanwhile.
    PenWalk walk(rasterizer, image);

    // The origin advances in reals and each point is truncated on its own, so the rounding
    // of one character does not carry into the next.
    float ox = static_cast<float>(x);
    float oy = static_cast<float>(y);
    for (int k = 2; k <= last; ++k) {
        int count = 0;
        const GlyphPoint* const points = GlyphPointsOfCode(text[k], count);
        for (int i = 0; i < count; ++i) {
            const GlyphPoint point = points[i];
            const auto u = static_cast<std::size_t>(point.u);
            const auto v = static_cast<std::size_t>(point.v - lowestV);
            const std::int32_t px = TruncToDot(ox + (xuTimesU[u] + xvTimesV[v]));
            const std::int32_t py = TruncToDot(oy + (yuTimesU[u] + yvTimesV[v]));
            walk.MoveTo(px, py, point.pen == 1);
        }
        ox = ox + transform.advanceX;
        oy = oy + transform.advanceY;
    }
    walk.Store(rasterizer);
}

void CharacterMove(const LabelTransform& transform, std::int32_t& x, std::int32_t& y,
                   float spaces, float lines) {
    const float su = moveSpace * spaces;
    const float sv = moveLine * lines;
    x = AddDots(x, TruncToDot((transform.xu * su) + (transform.xv * sv)));
    y = AddDots(y, TruncToDot((transform.yu * su) + (transform.yv * sv)));
}

}  // namespace quilbar
