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

GlyphOffset OffsetOf(const LabelTransform& transform, const GlyphPoint& point) {
    return transform.cellOffsets[static_cast<std::size_t>(point.cell)];
}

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

    // A point's offset, formed once per transform as the rasterized point has always summed
    // it: origin + (u product + v product).
    for (int u = 0; u <= 6; ++u) {
        const float xuTimesU = transform.xu * static_cast<float>(u);
        const float yuTimesU = transform.yu * static_cast<float>(u);
        for (int v = -2; v <= 8; ++v) {
            GlyphOffset& offset = transform.cellOffsets[static_cast<std::size_t>(GlyphCell(u, v))];
            offset.x = xuTimesU + (transform.xv * static_cast<float>(v));
            offset.y = yuTimesU + (transform.yv * static_cast<float>(v));
        }
    }
}

void DrawLabel(const LabelTransform& transform, LineRasterizer& rasterizer, RasterImage& image,
               std::int32_t x, std::int32_t y, const CharBuffer& text) {
    // A damaged length must not read past the buffer.
    const int last = std::min<int>(text.last(), static_cast<int>(text.element.size()) - 1);
    if (last <= 1) return;

    const auto points = FontPoints();
    // A point is drawn when its truncation lies in the image: when it lies above -1 and below
    // the image's edge, which NaN does not; its conversion is then exact.
    const auto width = static_cast<float>(image.width);
    const auto height = static_cast<float>(image.height);

    // PlotTo for each point, with the pen position kept in registers meanwhile.
    PenWalk walk(rasterizer, image);

    // The origin advances in reals and each point is truncated on its own, so the rounding
    // of one character does not carry into the next.
    float ox = static_cast<float>(x);
    float oy = static_cast<float>(y);
    // Each point is found while the one before it is drawn, and each glyph's first point
    // while the glyph before it is: a line's end, mispredicted as it must often be, then does
    // not wait for the next point's arithmetic.
    GlyphRange glyph = GlyphRangeOfCode(text[2]);
    float px = ox + OffsetOf(transform, points[static_cast<std::size_t>(glyph.first)]).x;
    float py = oy + OffsetOf(transform, points[static_cast<std::size_t>(glyph.first)]).y;
    for (int k = 2; k <= last; ++k) {
        const float nextOx = ox + transform.advanceX;
        const float nextOy = oy + transform.advanceY;
        const GlyphRange nextGlyph = GlyphRangeOfCode(text[std::min(k + 1, last)]);
        const GlyphOffset nextFirst = OffsetOf(transform, points[static_cast<std::size_t>(nextGlyph.first)]);
        const float nextGlyphX = nextOx + nextFirst.x;
        const float nextGlyphY = nextOy + nextFirst.y;
        const auto end = static_cast<std::size_t>(glyph.first + glyph.count);
        for (auto i = static_cast<std::size_t>(glyph.first); i < end; ++i) {
            const GlyphOffset next = OffsetOf(transform, points[i + 1]);
            const float nextX = ox + next.x;
            const float nextY = oy + next.y;
            if ((px > -1.0f) & (px < width) & (py > -1.0f) & (py < height)) {
                walk.MoveInside(static_cast<int>(px), static_cast<int>(py), points[i].pen == 1);
            }
            px = nextX;
            py = nextY;
        }
        ox = nextOx;
        oy = nextOy;
        glyph = nextGlyph;
        px = nextGlyphX;
        py = nextGlyphY;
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
