#include "labels/stroke_font.h"

#include <string>

#include <gtest/gtest.h>

namespace quilbar {
namespace {

// A glyph's points written as "M3,8 D3,2 ...": M a move, D a draw.
std::string Points(int code) {
    const int glyph = GlyphNumber(code);
    std::string text;
    for (int i = 0; i < GlyphPointCount(glyph); ++i) {
        const GlyphPoint p = DecodeGlyphPoint(glyph, i);
        if (!text.empty()) text += ' ';
        text += (p.pen == 1 ? 'D' : 'M') + std::to_string(p.u) + ',' + std::to_string(p.v);
    }
    return text;
}

TEST(StrokeFont, DecodesGlyphPoints) {
    struct Case { int code; const char* points; };
    const Case cases[] = {
        {' ', "M0,0"},                                  // a move that draws nothing
        {'!', "M3,8 D3,2 M3,0 D3,0"},                   // the dot is a stroke of length 0
        {'*', "M2,2 D4,6 M2,6 D4,2 M1,4 D6,4"},         // first byte has its pen-up bit set
        {'I', "M2,0 D4,0 D3,0 D3,8 M2,8 D4,8"},         // the foot runs out and back
        {'O', "M0,0 D0,8 D6,8 D6,0 D0,0 D0,0"},
        {'j', "M3,6 D3,6 M3,5 D3,-2 D1,-2 D0,0"},       // v code 14 is the descender, -2
        {'%', "M1,1 D5,7 M2,5 D1,6 D2,7 D3,6 D2,5 M4,1 D3,2 D4,3 D5,2 D4,1"},
        {'~', "M1,6 D2,7 D4,6 D5,7"},
        {127, "M0,0 D0,8 M0,4 D6,4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Points(c.code), c.points) << "code " << c.code;
    }
}

TEST(StrokeFont, GlyphsAreBackToBackWithKnownStarts) {
    // Running starts, 1-based, as the glyph extents follow from the byte counts.
    int start[97];
    start[0] = 1;
    for (int glyph = 1; glyph <= 96; ++glyph) {
        ASSERT_GE(GlyphPointCount(glyph), 1) << "glyph " << glyph;
        start[glyph] = start[glyph - 1] + GlyphPointCount(glyph);
    }
    const int head[] = {1, 2, 6, 10, 18, 26, 38};
    for (int n = 0; n < 7; ++n) EXPECT_EQ(start[n], head[n]) << "entry " << n + 1;
    EXPECT_EQ(start[93], 470);
    EXPECT_EQ(start[94], 477);
    EXPECT_EQ(start[95], 481);
    EXPECT_EQ(start[96], 485);
}

TEST(StrokeFont, EveryGlyphStartsWithAMoveInsideTheCell) {
    for (int glyph = 1; glyph <= 96; ++glyph) {
        EXPECT_EQ(DecodeGlyphPoint(glyph, 0).pen, 0) << "glyph " << glyph;
        for (int i = 0; i < GlyphPointCount(glyph); ++i) {
            const GlyphPoint p = DecodeGlyphPoint(glyph, i);
            EXPECT_TRUE(p.u >= 0 && p.u <= 6 && p.v >= -2 && p.v <= 8)
                << "glyph " << glyph << " point " << i;
        }
    }
}

TEST(StrokeFont, DecodedTableHoldsEveryGlyphsPoints) {
    for (int glyph = 1; glyph <= 96; ++glyph) {
        const GlyphPoint* points = GlyphPoints(glyph);
        for (int i = 0; i < GlyphPointCount(glyph); ++i) {
            const GlyphPoint p = DecodeGlyphPoint(glyph, i);
            EXPECT_TRUE(points[i].pen == p.pen && points[i].u == p.u && points[i].v == p.v)
                << "glyph " << glyph << " point " << i;
        }
    }
    for (const int code : {-1, 0, 31, 32, 65, 126, 127, 128, 300}) {
        int count = -1;
        EXPECT_EQ(GlyphPointsOfCode(code, count), GlyphPoints(GlyphNumber(code))) << "code " << code;
        EXPECT_EQ(count, GlyphPointCount(GlyphNumber(code))) << "code " << code;
    }
}

TEST(StrokeFont, CodesOutsideThePrintableRangeTakeTheAtSign) {
    const int atSign = GlyphNumber('@');
    EXPECT_EQ(atSign, 33);
    for (const int code : {0, 9, 31, 128, 255, -1}) {
        EXPECT_EQ(GlyphNumber(code), atSign) << "code " << code;
    }
    EXPECT_EQ(GlyphNumber(32), 1);
    EXPECT_EQ(GlyphNumber('A'), 34);
    EXPECT_EQ(GlyphNumber(127), 96);
    EXPECT_EQ(Points(9), "M6,0 D0,0 D0,8 D6,8 D6,1 D2,1 D2,6 D4,6 D4,1");
}

}  // namespace
}  // namespace quilbar
