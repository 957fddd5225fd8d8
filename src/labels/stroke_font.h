#pragma once
// The built-in stroke font: 96 glyphs for the codes 32 to 127 in a cell 6 units wide, 8 high.

#include <array>
#include <cstdint>
#include <span>

namespace quilbar {

// One decoded glyph point: pen 1 draws from the previous point, 0 moves; u across, v up.
struct GlyphPoint {
    std::int16_t pen;
    std::int16_t u;
    std::int16_t v;
};

// Glyph number (1..96) of a character code: codes below 32 or above 127 take the at sign's.
int GlyphNumber(int code);

// The points of a character code's glyph (the glyph of GlyphNumber(code)), in order, and in
// count their number. The font is decoded once for the whole program, so that drawing a label
// does not decode point by point.
const GlyphPoint* GlyphPointsOfCode(int code, int& count);

// The most points of any glyph (% and B).
inline constexpr int maxGlyphPoints = 12;

// The points of all glyphs, glyph 1 to 96 back to back, and after them maxGlyphPoints moves to
// (0, 0) that belong to no glyph, so that maxGlyphPoints points may be read from any glyph's
// first.
inline constexpr int fontPointCount = 484;
inline constexpr int paddedFontPointCount = fontPointCount + maxGlyphPoints;
std::span<const GlyphPoint, paddedFontPointCount> FontPoints();

// FontPoints() a column at a time, for arithmetic on many points at once: u and v as reals,
// and draw 1 for pen 1, else 0, as wide as an image coordinate so that a glyph's flags are
// copied in as few steps as its coordinates.
struct FontColumns {
    std::array<float, paddedFontPointCount> u;
    std::array<float, paddedFontPointCount> v;
    std::array<std::int32_t, paddedFontPointCount> draw;
};
const FontColumns& FontPointColumns();

// Where a character code's glyph lies in FontPoints(): its first point and their number.
struct GlyphRange {
    int first;
    int count;
};
GlyphRange GlyphRangeOfCode(int code);

}  // namespace quilbar
