#pragma once
// The built-in stroke font: 96 glyphs for the codes 32 to 127 in a cell 6 units wide, 8 high.

#include <array>
#include <cstdint>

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

}  // namespace quilbar
