#include "labels/stroke_font.h"

#include <algorithm>
#include <cstddef>

namespace quilbar {
namespace {

// The glyphs of codes 0x20 to 0x7F, one row each, back to back with nothing between them.
// A point byte is read as bit 7: pen up, bits 6..4: u (0..6), bits 3..0: v, where the code 14
// stands for the descender line v = -2. For example "A" is 00 38 60 93 53: from (0,0) draw to
// (3,8) and to (6,0), then 0x93 = 1 001 0011 moves to (1,3) and 0x53 draws to (5,3).
// Bit 7 of a glyph's first byte is not looked at: every glyph starts with a move, so no stroke
// joins two characters.
constexpr std::array<std::uint8_t, 484> glyphBytes = {
    0x00,                                                                    // 20 space
    0x38, 0x32, 0xB0, 0x30,                                                  // 21 !
    0x26, 0x28, 0xC6, 0x48,                                                  // 22 double quote
    0x27, 0x21, 0xC1, 0x47, 0x85, 0x65, 0x83, 0x63,                          // 23 #
    0x31, 0x37, 0xD6, 0x16, 0x14, 0x54, 0x52, 0x12,                          // 24 $
    0x11, 0x57, 0xA5, 0x16, 0x27, 0x36, 0x25, 0xC1, 0x32, 0x43, 0x52, 0x41,  // 25 %
    0x60, 0x24, 0x16, 0x28, 0x36, 0x24, 0x02, 0x00, 0x30, 0x53,              // 26 &
    0x26, 0x38,                                                              // 27 '
    0x40, 0x22, 0x26, 0x48,                                                  // 28 (
    0x20, 0x42, 0x46, 0x28,                                                  // 29 )
    0xA2, 0x46, 0xA6, 0x42, 0x94, 0x64,                                      // 2A *
    0x32, 0x36, 0x94, 0x54,                                                  // 2B +
    0x20, 0x32,                                                              // 2C ,
    0x14, 0x54,                                                              // 2D -
    0x30, 0x30,                                                              // 2E .
    0x11, 0x57,                                                              // 2F /
    0x10, 0x04, 0x18, 0x58, 0x64, 0x50, 0x10,                                // 30 0
    0x30, 0x38,                                                              // 31 1
    0x07, 0x18, 0x58, 0x66, 0x54, 0x02, 0x00, 0x60,                          // 32 2
    0x08, 0x68, 0x60, 0x00, 0xA4, 0x64,                                      // 33 3
    0x40, 0x48, 0x03, 0x63,                                                  // 34 4
    0x00, 0x50, 0x62, 0x54, 0x04, 0x08, 0x68,                                // 35 5
    0x04, 0x64, 0x60, 0x00, 0x08, 0x68,                                      // 36 6
    0x08, 0x68, 0x00,                                                        // 37 7
    0x00, 0x08, 0x68, 0x60, 0x00, 0x04, 0x64,                                // 38 8
    0x00, 0x60, 0x68, 0x08, 0x04, 0x64,                                      // 39 9
    0x31, 0x32, 0xB3, 0x34,                                                  // 3A :
    0x20, 0x32, 0xB3, 0x34,                                                  // 3B ;
    0x52, 0x14, 0x56,                                                        // 3C <
    0x13, 0x53, 0xD5, 0x15,                                                  // 3D =
    0x16, 0x54, 0x12,                                                        // 3E >
    0x18, 0x58, 0x54, 0x34, 0x31, 0xB0, 0x30,                                // 3F ?
    0x60, 0x00, 0x08, 0x68, 0x61, 0x21, 0x26, 0x46, 0x41,                    // 40 at sign
    0x00, 0x38, 0x60, 0x93, 0x53,                                            // 41 A
    0x00, 0x08, 0x48, 0x67, 0x65, 0x54, 0x04, 0xD4, 0x63, 0x61, 0x40, 0x00,  // 42 B
    0x62, 0x50, 0x10, 0x02, 0x06, 0x18, 0x58, 0x66,                          // 43 C
    0x00, 0x08, 0x48, 0x67, 0x61, 0x40, 0x00,                                // 44 D
    0x60, 0x00, 0x08, 0x68, 0x84, 0x44,                                      // 45 E
    0x00, 0x08, 0x68, 0x84, 0x44,                                            // 46 F
    0x44, 0x64, 0x60, 0x00, 0x08, 0x68,                                      // 47 G
    0x00, 0x08, 0x84, 0x64, 0xE0, 0x68,                                      // 48 H
    0x20, 0x40, 0x30, 0x38, 0xA8, 0x48,                                      // 49 I
    0x02, 0x10, 0x50, 0x62, 0x68,                                            // 4A J
    0x08, 0x00, 0x02, 0x68, 0xB5, 0x60,                                      // 4B K
    0x08, 0x00, 0x60,                                                        // 4C L
    0x00, 0x08, 0x34, 0x68, 0x60,                                            // 4D M
    0x00, 0x08, 0x60, 0x68,                                                  // 4E N
    0x00, 0x08, 0x68, 0x60, 0x00, 0x00,                                      // 4F O
    0x00, 0x08, 0x68, 0x64, 0x04,                                            // 50 P
    0x42, 0x60, 0x00, 0x08, 0x68, 0x60,                                      // 51 Q
    0x00, 0x08, 0x68, 0x64, 0x04, 0xB4, 0x60,                                // 52 R
    0x00, 0x60, 0x64, 0x04, 0x08, 0x68,                                      // 53 S
    0x30, 0x38, 0x88, 0x68,                                                  // 54 T
    0x08, 0x00, 0x60, 0x68,                                                  // 55 U
    0x08, 0x30, 0x68,                                                        // 56 V
    0x08, 0x10, 0x34, 0x50, 0x68,                                            // 57 W
    0x08, 0x60, 0x80, 0x68,                                                  // 58 X
    0x30, 0x34, 0x08, 0xB4, 0x68,                                            // 59 Y
    0x08, 0x68, 0x00, 0x60,                                                  // 5A Z
    0x40, 0x20, 0x28, 0x48,                                                  // 5B [
    0x51, 0x18,                                                              // 5C backslash
    0x20, 0x40, 0x48, 0x28,                                                  // 5D ]
    0x26, 0x38, 0x46,                                                        // 5E ^
    0x00, 0x60,                                                              // 5F _
    0x28, 0x36,                                                              // 60 grave accent
    0x63, 0x03, 0x00, 0x60, 0x65, 0x05,                                      // 61 a
    0x05, 0x65, 0x60, 0x00, 0x08,                                            // 62 b
    0x65, 0x05, 0x00, 0x60,                                                  // 63 c
    0x65, 0x05, 0x00, 0x60, 0x68,                                            // 64 d
    0x03, 0x63, 0x65, 0x05, 0x00, 0x60,                                      // 65 e
    0x30, 0x37, 0x48, 0x58, 0x95, 0x55,                                      // 66 f
    0x60, 0x00, 0x05, 0x65, 0x6E, 0x0E,                                      // 67 g
    0x00, 0x08, 0x85, 0x65, 0x60,                                            // 68 h
    0x30, 0x35, 0xB6, 0x36,                                                  // 69 i
    0x36, 0x36, 0xB5, 0x3E, 0x1E, 0x00,                                      // 6A j
    0x00, 0x08, 0x81, 0x65, 0x33, 0x60,                                      // 6B k
    0x20, 0x40, 0xB0, 0x38, 0x28,                                            // 6C l
    0x00, 0x05, 0x55, 0x64, 0x60, 0xB5, 0x30,                                // 6D m
    0x00, 0x05, 0x55, 0x64, 0x60,                                            // 6E n
    0x00, 0x05, 0x65, 0x60, 0x00,                                            // 6F o
    0x00, 0x60, 0x65, 0x05, 0x0E,                                            // 70 p
    0x60, 0x00, 0x05, 0x65, 0x6E,                                            // 71 q
    0x00, 0x05, 0x84, 0x35, 0x64,                                            // 72 r
    0x00, 0x60, 0x63, 0x03, 0x05, 0x65,                                      // 73 s
    0x15, 0x55, 0xB7, 0x30, 0x60,                                            // 74 t
    0x05, 0x00, 0x60, 0x65,                                                  // 75 u
    0x05, 0x30, 0x65,                                                        // 76 v
    0x05, 0x10, 0x34, 0x50, 0x65,                                            // 77 w
    0x05, 0x60, 0xE5, 0x00,                                                  // 78 x
    0x05, 0x00, 0x60, 0xE5, 0x6E, 0x0E,                                      // 79 y
    0x05, 0x65, 0x00, 0x60,                                                  // 7A z
    0x40, 0x31, 0x33, 0x24, 0x36, 0x37, 0x48,                                // 7B {
    0x30, 0x33, 0xB5, 0x38,                                                  // 7C vertical bar
    0x20, 0x31, 0x33, 0x44, 0x35, 0x37, 0x28,                                // 7D }
    0x16, 0x27, 0x46, 0x57,                                                  // 7E ~
    0x00, 0x08, 0x84, 0x64,                                                  // 7F DEL
};

// Point bytes of each glyph, in the order of the rows above; nothing else marks a glyph's end.
constexpr std::array<std::int16_t, 96> glyphByteCount = {
    1, 4, 4, 8, 8, 12, 10, 2, 4, 4, 6, 4, 2, 2, 2, 2,  // 20..2F
    7, 2, 8, 6, 4, 7, 6, 3, 7, 6, 4, 4, 3, 4, 3, 7,  // 30..3F
    9, 5, 12, 8, 7, 6, 5, 6, 6, 6, 5, 6, 3, 5, 4, 6,  // 40..4F
    5, 6, 7, 6, 4, 4, 3, 5, 4, 5, 4, 4, 2, 4, 3, 2,  // 50..5F
    2, 6, 5, 4, 5, 6, 6, 6, 5, 4, 6, 6, 5, 7, 5, 5,  // 60..6F
    5, 5, 5, 6, 5, 4, 3, 5, 4, 6, 4, 7, 4, 7, 4, 4,  // 70..7F
};

// glyphStart[n - 1] is the 1-based position in glyphBytes of glyph n's first byte;
// glyphStart[96] is one past the last byte.
constexpr std::array<std::int16_t, 97> MakeGlyphStart() {
    std::array<std::int16_t, 97> start{};
    start[0] = 1;
    for (std::size_t n = 0; n < glyphByteCount.size(); ++n) {
        start[n + 1] = static_cast<std::int16_t>(start[n] + glyphByteCount[n]);
    }
    return start;
}

constexpr std::array<std::int16_t, 97> glyphStart = MakeGlyphStart();

static_assert(glyphStart[0] == 1 && glyphStart[1] == 2 && glyphStart[2] == 6 &&
              glyphStart[3] == 10 && glyphStart[4] == 18 && glyphStart[5] == 26 &&
              glyphStart[6] == 38);
static_assert(glyphStart[93] == 470 && glyphStart[94] == 477 && glyphStart[95] == 481 &&
              glyphStart[96] == 485);
static_assert(static_cast<std::size_t>(glyphStart[96]) == glyphBytes.size() + 1);

constexpr bool EveryPointInCell() {
    for (const std::uint8_t b : glyphBytes) {
        const int u = (b >> 4) & 7;
        const int v = b & 15;
        if (u > 6 || (v > 8 && v != 14)) return false;
    }
    return true;
}
static_assert(EveryPointInCell());

// Packed two bytes to a 16-bit word in sign-and-magnitude form, with bit 7 of the second byte
// as the sign, exactly 24 of the 242 words of this font are negative. Counting them checks the
// pen bits at the even positions.
constexpr int PenUpBytesAtEvenPositions() {
    int count = 0;
    for (std::size_t i = 1; i < glyphBytes.size(); i += 2) {
        if (glyphBytes[i] & 0x80) ++count;
    }
    return count;
}
static_assert(PenUpBytesAtEvenPositions() == 24);

constexpr GlyphPoint DecodePoint(std::uint8_t b, bool first) {
    GlyphPoint point{};
    point.pen = (first || b > 127) ? 0 : 1;
    point.u = static_cast<std::int16_t>((b >> 4) & 7);
    point.v = static_cast<std::int16_t>(b & 15);
    if (point.v == 14) point.v = -2;
    return point;
}

// The font's points and the moves to (0, 0) after them.
constexpr std::array<GlyphPoint, paddedFontPointCount> MakeDecodedPoints() {
    std::array<GlyphPoint, paddedFontPointCount> points{};
    for (std::size_t i = glyphBytes.size(); i < points.size(); ++i) {
        points[i] = DecodePoint(0x00, true);
    }
    for (std::size_t n = 0; n < glyphByteCount.size(); ++n) {
        const auto start = static_cast<std::size_t>(glyphStart[n] - 1);
        for (std::size_t i = 0; i < static_cast<std::size_t>(glyphByteCount[n]); ++i) {
            points[start + i] = DecodePoint(glyphBytes[start + i], i == 0);
        }
    }
    return points;
}

constexpr std::array<GlyphPoint, paddedFontPointCount> decodedPoints = MakeDecodedPoints();
static_assert(glyphBytes.size() == fontPointCount);

constexpr FontColumns MakeColumns() {
    FontColumns columns{};
    for (std::size_t i = 0; i < decodedPoints.size(); ++i) {
        columns.u[i] = static_cast<float>(decodedPoints[i].u);
        columns.v[i] = static_cast<float>(decodedPoints[i].v);
        columns.draw[i] = decodedPoints[i].pen == 1 ? 1 : 0;
    }
    return columns;
}

constexpr FontColumns fontColumns = MakeColumns();
static_assert(*std::max_element(glyphByteCount.begin(), glyphByteCount.end()) == maxGlyphPoints);

}  // namespace

int GlyphNumber(int code) {
    if (code < 32 || code > 127) code = 64;
    return code - 31;
}

const GlyphPoint* GlyphPointsOfCode(int code, int& count) {
    const auto glyph = static_cast<std::size_t>(GlyphNumber(code));
    count = glyphByteCount[glyph - 1];
    return decodedPoints.data() + (glyphStart[glyph - 1] - 1);
}

std::span<const GlyphPoint, paddedFontPointCount> FontPoints() { return decodedPoints; }

const FontColumns& FontPointColumns() { return fontColumns; }

GlyphRange GlyphRangeOfCode(int code) {
    const auto glyph = static_cast<std::size_t>(GlyphNumber(code));
    return {glyphStart[glyph - 1] - 1, glyphByteCount[glyph - 1]};
}

}  // namespace quilbar
