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
    std::int16_t cell;   // its place on the grid of glyph points, GlyphCell(u, v)
};

// Glyph points lie on a grid of 7 u (0 to 6) by 11 v (-2 to 8) values, numbered u by u.
inline constexpr int glyphCellCount = 7 * 11;
constexpr int GlyphCell(int u, int v) { return u * 11 + (v + 2); }

// Glyph number (1..96) of a character code: codes below 32 or above 127 take the at sign's.
int GlyphNumber(int code);

// The points of a character code's glyph (the glyph of GlyphNumber(code)), in order, and in
// count their number. The font is decoded once for the whole program, so that drawing a label
// does not decode point by point.
const GlyphPoint* GlyphPointsOfCode(int code, int& count);

// The points of all glyphs, glyph 1 to 96 back to back, and after them one move to (0, 0) that
// belongs to no glyph, so that a glyph's points may be read one ahead.
inline constexpr int fontPointCount = 484;
std::span<const GlyphPoint, fontPointCount + 1> FontPoints();

// Where a character code's glyph lies in FontPoints(): its first point and their number.
struct GlyphRange {
    int first;
    int count;
};
GlyphRange GlyphRangeOfCode(int code);

}  // namespace quilbar
