#include "labels/stroke_font.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace quilbar {
namespace {

// A glyph's points written as "M3,8 D3,2 ...": M a move, D a draw.
std::string Points(int code) {
    int count = 0;
    const GlyphPoint* points = GlyphPointsOfCode(code, count);
    std::string text;
    for (int i = 0; i < count; ++i) {
        const GlyphPoint p = points[i];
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

// The lowest and highest v a glyph's points reach.
std::pair<int, int> Heights(int code) {
    int count = 0;
    const GlyphPoint* points = GlyphPointsOfCode(code, count);
    int low = 99, high = -99;
    for (int i = 0; i < count; ++i) {
        low = std::min<int>(low, points[i].v);
        high = std::max<int>(high, points[i].v);
    }
    return {low, high};
}

// A glyph that starts a byte early or late, or a wrongly decoded v, shows in the heights of the
// characters: capitals and digits fill the cell, lower-case letters stand on the base line and
// reach v 5, or the cell's top with an ascender, or v -2 with a descender, which no other
// glyph reaches.
TEST(StrokeFont, EveryGlyphHasTheHeightOfItsCharacter) {
    struct Class { std::string codes; int low; int high; };
    const Class classes[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 0, 8},
        {"acemnorsuvwxz", 0, 5},
        {"bdhkl", 0, 8},
        {"gpqy", -2, 5},
        {"j", -2, 6},
    };
    std::string listed;
    for (const Class& c : classes) {
        listed += c.codes;
        for (char code : c.codes) {
            EXPECT_EQ(Heights(code), std::make_pair(c.low, c.high)) << "'" << code << "'";
        }
    }
    for (int code = 33; code <= 127; ++code) {
        if (listed.find(static_cast<char>(code)) != std::string::npos) continue;
        EXPECT_GE(Heights(code).first, 0) << "only the descenders go below the base line: " << code;
    }
}

// The lattice points of the cell that a glyph's strokes pass through.
std::set<std::pair<int, int>> Covered(int code, bool mirrored) {
    int count = 0;
    const GlyphPoint* points = GlyphPointsOfCode(code, count);
    std::set<std::pair<int, int>> covered;
    for (int i = 1; i < count; ++i) {
        if (points[i].pen != 1) continue;
        const int du = points[i].u - points[i - 1].u, dv = points[i].v - points[i - 1].v;
        const int steps = std::max(std::gcd(du, dv), 1);
        for (int t = 0; t <= steps; ++t) {
            const int u = points[i - 1].u + du / steps * t;
            covered.insert({mirrored ? 6 - u : u, points[i - 1].v + dv / steps * t});
        }
    }
    return covered;
}

TEST(StrokeFont, SymmetricCharactersAreDrawnSymmetric) {
    for (char code : std::string("!\"#+-.018:=AHIMOTUVWXY^_iouvwx|")) {
        EXPECT_EQ(Covered(code, false), Covered(code, true)) << "'" << code << "'";
    }
    EXPECT_NE(Covered('F', false), Covered('F', true)) << "and the others are not";
}

// The glyph drawn on the cell's lattice, a row of 7 characters for each v from 8 down to -2:
// each stroke stepped one unit at a time along its longer side, the other side rounded.
std::string Rendered(int code) {
    int count = 0;
    const GlyphPoint* points = GlyphPointsOfCode(code, count);
    std::set<std::pair<int, int>> dots;
    for (int i = 1; i < count; ++i) {
        if (points[i].pen != 1) continue;
        const int du = points[i].u - points[i - 1].u, dv = points[i].v - points[i - 1].v;
        const int steps = std::max({std::abs(du), std::abs(dv), 1});
        for (int t = 0; t <= steps; ++t) {
            dots.insert({points[i - 1].u + static_cast<int>(std::lround(du * t / static_cast<double>(steps))),
                         points[i - 1].v + static_cast<int>(std::lround(dv * t / static_cast<double>(steps)))});
        }
    }
    std::string picture;
    for (int v = 8; v >= -2; --v) {
        for (int u = 0; u <= 6; ++u) picture += dots.count({u, v}) != 0 ? '#' : '.';
        picture += '\n';
    }
    return picture;
}

// A glyph read from the wrong bytes, or points decoded wrongly, draws another picture.
TEST(StrokeFont, GlyphsDrawTheirCharacters) {
    struct Case { int code; const char* picture; };
    const Case cases[] = {
        {'A', "...#...\n"
              "...#...\n"
              "..#.#..\n"
              "..#.#..\n"
              "..#..#.\n"
              ".#####.\n"
              ".#...#.\n"
              "#.....#\n"
              "#.....#\n"
              ".......\n"
              ".......\n"},
        {'g', ".......\n"
              ".......\n"
              ".......\n"
              "#######\n"
              "#.....#\n"
              "#.....#\n"
              "#.....#\n"
              "#.....#\n"
              "#######\n"
              "......#\n"
              "#######\n"},   // the descender reaches v -2
        {'4', "....#..\n"
              "...##..\n"
              "..#.#..\n"
              "..#.#..\n"
              ".#..#..\n"
              "#######\n"
              "....#..\n"
              "....#..\n"
              "....#..\n"
              ".......\n"
              ".......\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Rendered(c.code), c.picture) << "'" << static_cast<char>(c.code) << "'";
}

TEST(StrokeFont, EveryGlyphButTheBlankDraws) {
    const std::string blank = Rendered(' ');
    EXPECT_EQ(blank.find('#'), std::string::npos);
    for (int code = 33; code <= 127; ++code) EXPECT_NE(Rendered(code), blank) << "code " << code;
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
