#include "labels/label_drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
// The browser's build emulates SSE2, its truncation a value at a time: there a glyph's points
// are found one at a time.
#if defined(__SSE2__) && !defined(__EMSCRIPTEN__)
#define QUILBAR_LABEL_SSE2 1
#include <emmintrin.h>
#endif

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

// A label's points are found a run of characters at a time, then drawn: the arithmetic of the
// points does not wait behind the lines, nor the lines behind a glyph's end.
constexpr int labelRunChars = 32;

// The image dots of a run's points, in drawing order; x is -1 for a point outside the image.
struct PointRun {
    std::array<std::int32_t, labelRunChars * maxGlyphPoints> x;
    std::array<std::int32_t, labelRunChars * maxGlyphPoints> y;
    std::array<std::int32_t, labelRunChars * maxGlyphPoints> draw;
};

// The image dots of maxGlyphPoints points from font point first on, for a character at
// (ox, oy), into run from n on. A point is drawn when its truncation lies in the image of width
// by height dots: when it lies above -1 and below the edge, which NaN does not; its conversion
// is then exact. x and y are -1 for a point that is not drawn.
void FindGlyphPoints(const LabelTransform& transform, std::size_t first, float ox, float oy,
                     float width, float height, PointRun& run, std::size_t n) {
    const auto& draws = FontPointColumns().draw;
#if defined(QUILBAR_LABEL_SSE2)
    // Four points at a time, with the same sums and truncations as one at a time. The
    // truncation of a point outside, the machine's marker when it does not fit, becomes -1.
    static_assert(maxGlyphPoints % 4 == 0);
    const __m128 x4 = _mm_set1_ps(ox);
    const __m128 y4 = _mm_set1_ps(oy);
    const __m128 minusOne = _mm_set1_ps(-1.0f);
    const __m128 width4 = _mm_set1_ps(width);
    const __m128 height4 = _mm_set1_ps(height);
    for (std::size_t j = 0; j < maxGlyphPoints; j += 4) {
        const __m128 px = _mm_add_ps(x4, _mm_loadu_ps(transform.pointX.data() + first + j));
        const __m128 py = _mm_add_ps(y4, _mm_loadu_ps(transform.pointY.data() + first + j));
        const __m128i outside = _mm_castps_si128(
            _mm_or_ps(_mm_or_ps(_mm_cmpngt_ps(px, minusOne), _mm_cmpnlt_ps(px, width4)),
                      _mm_or_ps(_mm_cmpngt_ps(py, minusOne), _mm_cmpnlt_ps(py, height4))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(run.x.data() + n + j),
                         _mm_or_si128(_mm_cvttps_epi32(px), outside));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(run.y.data() + n + j),
                         _mm_or_si128(_mm_cvttps_epi32(py), outside));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(run.draw.data() + n + j),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(draws.data() + first + j)));
    }
#else
    for (std::size_t j = 0; j < maxGlyphPoints; ++j) {
        const float px = ox + transform.pointX[first + j];
        const float py = oy + transform.pointY[first + j];
        const bool inside = (px > -1.0f) & (px < width) & (py > -1.0f) & (py < height);
        run.x[n + j] = static_cast<std::int32_t>(inside ? px : -1.0f);
        run.y[n + j] = static_cast<std::int32_t>(inside ? py : -1.0f);
        run.draw[n + j] = draws[first + j];
    }
#endif
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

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

    const float xu = r * (wu * dirX);
    const float xv = r * (((slant * wu) * dirX) - (hv * dirY));
    const float yu = wu * dirY;
    const float yv = (hv * dirX) + (slant * yu);
    transform.advanceX = labelPitch * xu;
    transform.advanceY = labelPitch * yu;
    // The offsets are those of the map already in place when it has not changed, as when a
    // file sets the same size again; the map of a transform made by default is 0, and so are
    // its offsets.
    if (SameBits(xu, transform.xu) && SameBits(xv, transform.xv) && SameBits(yu, transform.yu) &&
        SameBits(yv, transform.yv)) {
        return;
    }
    transform.xu = xu;
    transform.xv = xv;
    transform.yu = yu;
    transform.yv = yv;

    // A point's offset, formed once per transform as the rasterized point has always summed
    // it: origin + (u product + v product).
    const FontColumns& font = FontPointColumns();
    for (std::size_t i = 0; i < font.u.size(); ++i) {
        transform.pointX[i] = (xu * font.u[i]) + (xv * font.v[i]);
        transform.pointY[i] = (yu * font.u[i]) + (yv * font.v[i]);
    }
}

void DrawLabel(const LabelTransform& transform, LineRasterizer& rasterizer, RasterImage& image,
               std::int32_t x, std::int32_t y, const CharBuffer& text) {
    // A damaged length must not read past the buffer.
    const int last = std::min<int>(text.last(), static_cast<int>(text.element.size()) - 1);
    if (last <= 1) return;

    const auto width = static_cast<float>(image.width);
    const auto height = static_cast<float>(image.height);

    PenWalk walk(rasterizer, image);
    // The origin advances in reals and each point is truncated on its own, so the rounding
    // of one character does not carry into the next.
    float ox = static_cast<float>(x);
    float oy = static_cast<float>(y);
    PointRun run;
    for (int k = 2; k <= last;) {
        const int runLast = std::min(last, k + labelRunChars - 1);
        // Every glyph is read as maxGlyphPoints points, the next glyph's first written over
        // the ones past its own: the same work for every character, and no branch on its end.
        std::size_t n = 0;
        for (; k <= runLast; ++k) {
            const GlyphRange glyph = GlyphRangeOfCode(text[k]);
            FindGlyphPoints(transform, static_cast<std::size_t>(glyph.first), ox, oy, width,
                            height, run, n);
            n += static_cast<std::size_t>(glyph.count);
            ox = ox + transform.advanceX;
            oy = oy + transform.advanceY;
        }
        for (std::size_t i = 0; i < n; ++i) walk.MoveTo(run.x[i], run.y[i], run.draw[i] != 0);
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
