#include "labels/label_drawing.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "labels/stroke_font.h"
#include "raster/dot_coordinates.h"
#include "raster/raster_image.h"
#include "support/char_text.h"

namespace quilbar {
namespace {

// Printer row 1 and its image: 432 by 357 dots, refWidth 720, refHeight 968, 13.64 dots/cm.
constexpr std::int16_t imageWidth = 432;
constexpr std::int16_t imageHeight = 357;
constexpr float refWidth = 720.0f;
constexpr float refHeight = 968.0f;
constexpr float labelDotsPerCm = 13.64f;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Pen 0 moves to the dot, pen 1 draws to it from the position before.
struct Call { std::int32_t x, y; std::int16_t pen; };

// The direction goes in as copies, because SetupLabelTransform writes it back at unit length; a
// test that looks at that result has to call the setup itself. Note that dirY comes before dirX.
LabelTransform TransformFor(float charHeight, float charAspect, float dirY, float dirX,
                            float slant) {
    LabelTransform t;
    SetupLabelTransform(t, charHeight, charAspect, dirY, dirX, slant, imageWidth, imageHeight,
                        refWidth, refHeight);
    return t;
}

// With direction y = -1 the text runs towards smaller y, and the height of a character runs along
// increasing x.
LabelTransform StartTransform() { return TransformFor(5.0f, 0.7f, -1.0f, 0.0f, 0.0f); }

class LabelDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        SetupImage(image, 8, imageWidth, imageHeight);
        SetupImage(expected, 8, imageWidth, imageHeight);
    }

    // Applies calls to the expected image with a rasterizer of its own from (0, 0).
    void Expect(const std::vector<Call>& calls) {
        for (const Call& c : calls) PlotTo(expectedRasterizer, expected, c.x, c.y, c.pen);
    }

    // The end position is compared too, since a last move leaves no dot and would differ only
    // there.
    void ExpectSameDrawing() {
        EXPECT_TRUE(image.bits == expected.bits);
        EXPECT_EQ(rasterizer.cx, expectedRasterizer.cx);
        EXPECT_EQ(rasterizer.cy, expectedRasterizer.cy);
    }

    bool ImageIsBlank() const {
        for (const std::uint16_t word : image.bits) {
            if (word != 0) return false;
        }
        return true;
    }

    // The first of each pair takes the drawing under test, the second the known one.
    RasterImage image, expected;
    LineRasterizer rasterizer, expectedRasterizer;
};

// Unlike EXPECT_EQ on floats, this allows no difference at all: 0 and -0 count as different, and a
// NaN equals one with the same bits.
void ExpectBits(float actual, float expected, const char* what) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(actual), std::bit_cast<std::uint32_t>(expected))
        << what << ": " << actual << " instead of " << expected;
}

TEST(LabelTransform, StartValuesOnRowOne) {
    float dirY = -1.0f;
    float dirX = 0.0f;
    LabelTransform t;
    SetupLabelTransform(t, 5.0f, 0.7f, dirY, dirX, 0.0f, imageWidth, imageHeight, refWidth,
                        refHeight);
    EXPECT_EQ(dirY, -1.0f);
    EXPECT_EQ(dirX, 0.0f);

    // The figures as printed, to their last digit.
    EXPECT_EQ(t.xu, 0.0f);
    EXPECT_NEAR(t.xv, 1.01681f, 0.000005f);
    EXPECT_NEAR(t.yu, -0.583333f, 0.0000005f);
    EXPECT_EQ(t.yv, 0.0f);
    EXPECT_EQ(t.advanceX, 0.0f);
    EXPECT_NEAR(t.advanceY, -5.215f, 0.0005f);

    // With the writing direction (0, -1) and no slant the map reduces to three products.
    const float wu = (5.0f * 0.7f) / 6.0f;
    const float r = (968.0f * 432.0f) / (720.0f * 357.0f);
    ExpectBits(t.xv, r * 0.625f, "xv");
    ExpectBits(t.yu, -wu, "yu");
    // The pitch is the float product 6 x 1.49, which rounds differently from 8.94f here.
    ExpectBits(t.advanceY, (6.0f * 1.49f) * -wu, "advanceY");
    // Guards the check above: if both forms gave the same float, it could not tell them apart.
    EXPECT_NE(t.advanceY, 8.94f * -wu);
}

TEST(LabelTransform, DotRatioOfEveryPrinterRow) {
    struct Case { std::int16_t width, height; float refWidth, refHeight, r; };
    // r is refHeight x width / (refWidth x height); for the first row 418176 / 257040 = 1.62689.
    const Case cases[] = {
        {432, 357, 720.0f, 968.0f, 1.62689f},
        {432, 357, 634.0f, 855.0f, 1.63190f},
        {480, 322, 666.0f, 911.0f, 2.03906f},
        {480, 322, 800.0f, 994.0f, 1.85217f},
    };
    for (const Case& c : cases) {
        float dirY = -1.0f;
        float dirX = 0.0f;
        LabelTransform t;
        SetupLabelTransform(t, 8.0f, 0.75f, dirY, dirX, 0.0f, c.width, c.height, c.refWidth,
                            c.refHeight);
        // hv is 1 here, so xv is r itself; y is not scaled by r.
        EXPECT_NEAR(t.xv, c.r, 0.000005f) << "row with refWidth " << c.refWidth;
        // 8 x 0.75 / 6 is exactly 1 as well, so no tolerance is needed.
        EXPECT_EQ(t.yu, -1.0f);
    }
}

TEST(LabelTransform, SizeSlantAndDirection) {
    const float r = (968.0f * 432.0f) / (720.0f * 357.0f);
    const float wu = (5.0f * 0.7f) / 6.0f;

    {   // SI0.285,0.375 on row 1.
        // The size is given in cm: 0.375 x 13.64 = 5.115 dots high, and the aspect is width over
        // height, 0.285 / 0.375 = 0.76.
        const float charHeight = 0.375f * labelDotsPerCm;
        const float charAspect = 0.285f / 0.375f;
        EXPECT_NEAR(charHeight, 5.115f, 0.0005f);
        EXPECT_NEAR(charAspect, 0.76f, 0.005f);
        const LabelTransform t = TransformFor(charHeight, charAspect, -1.0f, 0.0f, 0.0f);
        // About 3.887 dots of width over 6 units, or 0.648 dots a unit.
        const float siWu = (charHeight * charAspect) / 6.0f;
        ExpectBits(t.yu, -siWu, "SI yu");
        ExpectBits(t.xv, r * (charHeight / 8.0f), "SI xv");
        ExpectBits(t.advanceY, (6.0f * 1.49f) * -siWu, "SI advanceY");
    }
    {   // SL0.5 with the start direction: the slant shears along the writing direction.
        const LabelTransform t = TransformFor(5.0f, 0.7f, -1.0f, 0.0f, 0.5f);
        EXPECT_NEAR(t.yv, -0.291667f, 0.0000005f);
        ExpectBits(t.yv, 0.5f * -wu, "SL yv");
        // The slant's share of xv is multiplied by dirX, which is 0 here, so xv is the same as
        // without slant.
        ExpectBits(t.xv, r * 0.625f, "SL xv");
        EXPECT_EQ(t.xu, 0.0f);
        // The top of a character (v = 8) is shifted 2.33 dots in the writing direction.
        EXPECT_NEAR(8.0f * t.yv, -2.33f, 0.005f);
    }
    {   // DI0,1 (dirY = -run = -0, dirX = rise) with SL0.5.
        float dirY = -0.0f;
        float dirX = 1.0f;
        LabelTransform t;
        SetupLabelTransform(t, 5.0f, 0.7f, dirY, dirX, 0.5f, imageWidth, imageHeight, refWidth,
                            refHeight);
        EXPECT_NEAR(t.xu, 0.949020f, 0.0000005f);
        EXPECT_NEAR(t.xv, 0.474510f, 0.0000005f);
        // yu is wu x -0, which is -0; EXPECT_EQ takes that as equal to 0, where ExpectBits would
        // fail.
        EXPECT_EQ(t.yu, 0.0f);
        EXPECT_EQ(t.yv, 0.625f);
        EXPECT_NEAR(t.advanceX, 8.48424f, 0.000005f);
        EXPECT_EQ(t.advanceY, 0.0f);
        ExpectBits(t.xu, r * wu, "DI xu");
        ExpectBits(t.xv, r * (0.5f * wu), "DI xv");
        ExpectBits(t.advanceX, (6.0f * 1.49f) * (r * wu), "DI advanceX");
        EXPECT_NE(t.advanceX, 8.94f * (r * wu));
    }
}

TEST(LabelTransform, ProductsAndSumsGroupAsWritten) {
    // An oblique direction with slant, chosen so that regrouping any product changes its last
    // bit: SI-like size 5 x 0.9, SL1.1, DI5,7 on row 1.
    float dirY = -5.0f;
    float dirX = 7.0f;
    LabelTransform t;
    SetupLabelTransform(t, 5.0f, 0.9f, dirY, dirX, 1.1f, imageWidth, imageHeight, refWidth,
                        refHeight);
    // The length is the root of 74, about 8.602, which gives the unit direction (0.814, -0.581).
    const float len = std::sqrt((-5.0f * -5.0f) + (7.0f * 7.0f));
    const float unitY = -5.0f / len;
    const float unitX = 7.0f / len;
    ExpectBits(dirY, unitY, "dirY");
    ExpectBits(dirX, unitX, "dirX");

    const float wu = (5.0f * 0.9f) / 6.0f;
    const float hv = 5.0f / 8.0f;
    const float r = (968.0f * 432.0f) / (720.0f * 357.0f);
    const float yu = wu * unitY;
    ExpectBits(t.xu, r * (wu * unitX), "xu");
    // Here the slant multiplies wu before the direction, while in yv it multiplies the finished
    // yu. Bringing the two into one form can change the last bit of either.
    ExpectBits(t.xv, r * (((1.1f * wu) * unitX) - (hv * unitY)), "xv");
    ExpectBits(t.yu, yu, "yu");
    ExpectBits(t.yv, (hv * unitX) + (1.1f * yu), "yv");
    ExpectBits(t.advanceX, (6.0f * 1.49f) * t.xu, "advanceX");
    ExpectBits(t.advanceY, (6.0f * 1.49f) * yu, "advanceY");

    // The case only has its point while the other groupings really differ.
    EXPECT_NE(t.xu, (r * wu) * unitX);
    // Differs from the expected xv only in multiplying wu by unitX before the slant.
    EXPECT_NE(t.xv, r * ((1.1f * (wu * unitX)) - (hv * unitY)));
    EXPECT_NE(wu, 5.0f * (0.9f / 6.0f));
}

// The 3-4-5 triangle gives a length of exactly 5, so the direction becomes (0.8, -0.6).
TEST(LabelTransform, DirectionIsWrittenBackAtUnitLength) {
    float dirY = -3.0f;
    float dirX = 4.0f;
    LabelTransform t;
    SetupLabelTransform(t, 5.0f, 0.7f, dirY, dirX, 0.0f, imageWidth, imageHeight, refWidth,
                        refHeight);
    ExpectBits(dirY, -3.0f / 5.0f, "dirY");
    ExpectBits(dirX, 4.0f / 5.0f, "dirX");
    const float wu = (5.0f * 0.7f) / 6.0f;
    // dirY already holds the written-back value here, so this also ties the map to the direction
    // the caller gets.
    ExpectBits(t.yu, wu * dirY, "yu");
    ExpectBits(t.yv, 0.625f * dirX, "yv");
}

TEST(LabelTransform, ZeroDirectionChangesNothing) {
    LabelTransform t = StartTransform();
    const LabelTransform before = t;
    float dirY = 0.0f;
    float dirX = -0.0f;
    // A direction of length 0 cannot be brought to unit length. Size, aspect and slant all differ
    // from those of the first setup, so a value that was written anyway would show.
    SetupLabelTransform(t, 20.0f, 2.0f, dirY, dirX, 1.0f, imageWidth, imageHeight, refWidth,
                        refHeight);
    ExpectBits(t.xu, before.xu, "xu");
    ExpectBits(t.xv, before.xv, "xv");
    ExpectBits(t.yu, before.yu, "yu");
    ExpectBits(t.yv, before.yv, "yv");
    ExpectBits(t.advanceX, before.advanceX, "advanceX");
    ExpectBits(t.advanceY, before.advanceY, "advanceY");
    ExpectBits(dirY, 0.0f, "dirY");
    // The sign of the zero has to survive too, which only a comparison of bits can see.
    ExpectBits(dirX, -0.0f, "dirX");
}

TEST_F(LabelDrawing, LetterAGivesItsFivePlotCalls) {
    DrawLabel(StartTransform(), rasterizer, image, 100, 200, testing::BufferOf("A"));
    // The first point is a move: nothing is drawn from the rasterizer's (0, 0).
    Expect({{100, 200, 0}, {108, 198, 1}, {100, 196, 1}, {103, 199, 0}, {103, 197, 1}});
    ExpectSameDrawing();
    EXPECT_FALSE(TestDot(image, 0, 0));
    EXPECT_TRUE(TestDot(image, 108, 198));
    EXPECT_TRUE(TestDot(image, 100, 196));
    EXPECT_TRUE(TestDot(image, 103, 199));
    EXPECT_EQ(rasterizer.cx, 103);
    EXPECT_EQ(rasterizer.cy, 197);
}

TEST_F(LabelDrawing, SecondCharacterStartsOnePitchOnAndIsTruncatedPointByPoint) {
    const std::int32_t x = 100;
    const std::int32_t y = 200;
    DrawLabel(StartTransform(), rasterizer, image, x, y, testing::BufferOf("AB"));
    // "B" has its origin at (100, 194.785): each point is truncated from there, so (4, 8)
    // lands on row 192 (194.785 - 2.333), not 191 as from a rounded-off origin of 194.
    Expect({{100, 200, 0}, {108, 198, 1}, {100, 196, 1}, {103, 199, 0}, {103, 197, 1},
            {100, 194, 0}, {108, 194, 1}, {108, 192, 1}, {107, 191, 1}, {105, 191, 1},
            {104, 191, 1}, {104, 194, 1}, {104, 191, 0}, {103, 191, 1}, {101, 191, 1},
            {100, 192, 1}, {100, 194, 1}});
    ExpectSameDrawing();
    EXPECT_TRUE(TestDot(image, 108, 192));
    EXPECT_EQ(rasterizer.cx, 100);
    EXPECT_EQ(rasterizer.cy, 194);
}

TEST_F(LabelDrawing, EmptyTextOrEndOfInputDrawsNothing) {
    // Parks the rasterizer at a position no label here would reach, so that even a move without a
    // dot is noticed.
    PlotTo(rasterizer, image, 7, 9, 0);
    CharBuffer empty(79);
    CharBuffer ended(79);
    // A last index of -1 marks the end of input; the letter in slot 2 must then not be read.
    ended[1] = -1;
    ended[2] = 'A';
    for (const CharBuffer* text : {&empty, &ended}) {
        DrawLabel(StartTransform(), rasterizer, image, 100, 200, *text);
        EXPECT_TRUE(ImageIsBlank());
        EXPECT_EQ(rasterizer.cx, 7);
        EXPECT_EQ(rasterizer.cy, 9);
    }
}

TEST_F(LabelDrawing, SpacesOnlyMoveTheRasterizer) {
    // Left at the last space's origin: 200 - 2 x 5.215 = 189.57 along y; with DI0,1 and
    // SL0.5, 100 + 3 x 8.48424 = 125.45 along x, where an origin cut to whole dots after
    // every character would give 124.
    DrawLabel(StartTransform(), rasterizer, image, 100, 200, testing::BufferOf("   "));
    EXPECT_EQ(rasterizer.cx, 100);
    EXPECT_EQ(rasterizer.cy, 189);
    DrawLabel(TransformFor(5.0f, 0.7f, -0.0f, 1.0f, 0.5f), rasterizer, image, 100, 200,
              testing::BufferOf("    "));
    EXPECT_EQ(rasterizer.cx, 125);
    EXPECT_EQ(rasterizer.cy, 200);
    EXPECT_TRUE(ImageIsBlank());
}

TEST_F(LabelDrawing, ControlAndHighCodesAreDrawnAsTheAtSign) {
    const LabelTransform t = StartTransform();
    DrawLabel(t, expectedRasterizer, expected, 50, 300, testing::BufferOf("@@@@"));
    DrawLabel(t, rasterizer, image, 50, 300, testing::BufferOf("\t\x1b\x80\xff"));
    EXPECT_FALSE(ImageIsBlank());
    ExpectSameDrawing();
}

TEST_F(LabelDrawing, PointsOutsideTheImageAreSkipped) {
    PlotTo(rasterizer, image, 7, 9, 0);
    const LabelTransform t = StartTransform();
    // Origins far off or saturated, transforms of NaN or overflowing sizes: no point reaches
    // the image.
    const std::int32_t origins[][2] = {{-1000, 200}, {maxDot, maxDot}, {minDot, minDot},
                                       {100, maxDot}};
    for (const auto& o : origins) {
        DrawLabel(t, rasterizer, image, o[0], o[1], testing::BufferOf("AB@"));
    }
    DrawLabel(TransformFor(nan, 0.7f, -1.0f, 0.0f, 0.0f), rasterizer, image, 100, 200,
              testing::BufferOf("A"));
    DrawLabel(TransformFor(1e30f, 1e30f, -1.0f, 1.0f, 0.0f), rasterizer, image, 100, 200,
              testing::BufferOf("W"));
    EXPECT_TRUE(ImageIsBlank());
    EXPECT_EQ(rasterizer.cx, 7);
    EXPECT_EQ(rasterizer.cy, 9);
}

// The label routine as it stood before the transform carried its grid of offsets: the
// products of a point taken per label, the offset summed and added to the origin per point.
std::vector<Call> ReferenceLabelCalls(const LabelTransform& t, std::int32_t x, std::int32_t y,
                                      const CharBuffer& text) {
    std::vector<Call> calls;
    std::array<float, 7> xuTimesU{}, yuTimesU{};
    std::array<float, 11> xvTimesV{}, yvTimesV{};
    for (int u = 0; u < 7; ++u) {
        xuTimesU[static_cast<std::size_t>(u)] = t.xu * static_cast<float>(u);
        yuTimesU[static_cast<std::size_t>(u)] = t.yu * static_cast<float>(u);
    }
    for (int v = -2; v <= 8; ++v) {
        xvTimesV[static_cast<std::size_t>(v + 2)] = t.xv * static_cast<float>(v);
        yvTimesV[static_cast<std::size_t>(v + 2)] = t.yv * static_cast<float>(v);
    }
    float ox = static_cast<float>(x);
    float oy = static_cast<float>(y);
    for (int k = 2; k <= text.last(); ++k) {
        int count = 0;
        const GlyphPoint* const points = GlyphPointsOfCode(text[k], count);
        for (int i = 0; i < count; ++i) {
            const auto u = static_cast<std::size_t>(points[i].u);
            const auto v = static_cast<std::size_t>(points[i].v + 2);
            calls.push_back({TruncToDot(ox + (xuTimesU[u] + xvTimesV[v])),
                             TruncToDot(oy + (yuTimesU[u] + yvTimesV[v])), points[i].pen});
        }
        ox = ox + t.advanceX;
        oy = oy + t.advanceY;
    }
    return calls;
}

TEST_F(LabelDrawing, EveryCodeSizeDirectionAndSlantDrawsAsTheReferenceRoutine) {
    // Sizes from a dot to a third of the image, directions of every quadrant and oblique ones
    // whose products round, slants both ways: each code, another and the first again, so that
    // the advance and the step from glyph to glyph count.
    const float sizes[][2] = {{1.5f, 0.7f}, {5.0f, 0.9f}, {8.0f, 0.75f}, {23.7f, 1.3f}, {61.0f, 0.33f}};
    const float directions[][2] = {{-1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {-5.0f, 7.0f},
                                   {3.0f, -4.0f}, {-0.3f, -1e-3f}};
    const float slants[] = {0.0f, 0.5f, -1.1f, 3.7f};
    const std::int32_t origins[][2] = {{216, 178}, {31, 340}};
    int drawn = 0;
    for (const auto& size : sizes) {
        for (const auto& direction : directions) {
            for (const float slant : slants) {
                const LabelTransform t = TransformFor(size[0], size[1], direction[0], direction[1], slant);
                for (int code = 0; code < 128; ++code) {
                    const auto& origin = origins[code % 2];
                    const char codes[] = {static_cast<char>(code), static_cast<char>((code * 37 + 11) % 128),
                                          static_cast<char>(code)};
                    const CharBuffer text = testing::BufferOf(std::string_view(codes, 3));
                    SetUp();
                    rasterizer = expectedRasterizer = LineRasterizer{};
                    Expect(ReferenceLabelCalls(t, origin[0], origin[1], text));
                    DrawLabel(t, rasterizer, image, origin[0], origin[1], text);
                    ASSERT_TRUE(image.bits == expected.bits)
                        << "code " << code << " size " << size[0] << "x" << size[1] << " direction "
                        << direction[0] << "," << direction[1] << " slant " << slant;
                    ASSERT_EQ(rasterizer.cx, expectedRasterizer.cx);
                    ASSERT_EQ(rasterizer.cy, expectedRasterizer.cy);
                    if (!ImageIsBlank()) ++drawn;
                }
            }
        }
    }
    // Nearly every case reaches the image: the comparison is of drawings, not of blanks.
    EXPECT_GT(drawn, 5 * 6 * 4 * 120);
}

TEST_F(LabelDrawing, LongLabelsDrawAsTheReferenceRoutine) {
    // The longest labels a buffer holds, their points found a run of characters at a time:
    // every code at every place in a run, from glyphs of one point to those of twelve, and
    // labels that leave the image and come back in.
    struct Case { float charHeight, charAspect, dirY, dirX, slant; std::int32_t inside[2], outside[2]; };
    const Case cases[] = {
        {5.0f, 0.7f, -1.0f, 0.0f, 0.0f, {216, 350}, {100, 420}},
        {8.0f, 0.75f, -5.0f, 7.0f, 0.5f, {5, 178}, {-60, 400}},
        {1.5f, 0.9f, 0.0f, 1.0f, -1.1f, {5, 178}, {-100, 178}},
        {3.0f, 1.3f, 3.0f, -4.0f, 3.7f, {420, 20}, {500, -30}},
    };
    for (const Case& c : cases) {
        const LabelTransform t = TransformFor(c.charHeight, c.charAspect, c.dirY, c.dirX, c.slant);
        for (int shift = 0; shift < 128; shift += 37) {
            std::string codes;
            for (int k = 0; k < CharBuffer::maxCapacity; ++k) codes += static_cast<char>((k * 5 + shift) % 128);
            const CharBuffer text = testing::BufferOf(codes, CharBuffer::maxCapacity);
            ASSERT_EQ(text.length(), CharBuffer::maxCapacity);
            for (const std::int32_t* origin : {c.inside, c.outside}) {
                SetUp();
                rasterizer = expectedRasterizer = LineRasterizer{};
                Expect(ReferenceLabelCalls(t, origin[0], origin[1], text));
                DrawLabel(t, rasterizer, image, origin[0], origin[1], text);
                ASSERT_TRUE(image.bits == expected.bits)
                    << "direction " << c.dirY << "," << c.dirX << " shift " << shift << " origin "
                    << origin[0] << "," << origin[1];
                ASSERT_EQ(rasterizer.cx, expectedRasterizer.cx);
                ASSERT_EQ(rasterizer.cy, expectedRasterizer.cy);
                EXPECT_FALSE(ImageIsBlank()) << "origin " << origin[0] << "," << origin[1];
            }
        }
    }
}

TEST(LabelTransform, OffsetsFollowEveryChangeOfTheMap) {
    // One transform set up again and again, as the interpreter keeps it: the offsets are kept
    // only while the map is the same, and are then those of a transform made afresh.
    struct Case { float charHeight, charAspect, dirY, dirX, slant; const char* what; };
    const Case cases[] = {
        {5.0f, 0.7f, -1.0f, 0.0f, 0.0f, "start"},
        {5.0f, 0.7f, -1.0f, 0.0f, 0.5f, "slant: xv and yv"},
        {5.0f, 0.9f, -1.0f, 0.0f, 0.5f, "aspect: xu, xv, yu"},
        {5.0f, 0.9f, -1.0f, 0.0f, 0.5f, "the same again"},
        {5.0f, 0.9f, -5.0f, 7.0f, 0.5f, "direction"},
        {9.0f, 0.9f, -5.0f, 7.0f, 0.5f, "height"},
        {5.0f, 0.7f, -1.0f, 0.0f, 0.0f, "back to the start"},
        {5.0f, 0.7f, 0.0f, 0.0f, 3.0f, "no direction: nothing changes"},
    };
    LabelTransform kept;
    LabelTransform fresh;
    for (const Case& c : cases) {
        float dirY = c.dirY;
        float dirX = c.dirX;
        SetupLabelTransform(kept, c.charHeight, c.charAspect, dirY, dirX, c.slant, imageWidth,
                            imageHeight, refWidth, refHeight);
        if (c.dirY != 0.0f || c.dirX != 0.0f) fresh = TransformFor(c.charHeight, c.charAspect, c.dirY, c.dirX, c.slant);
        for (std::size_t i = 0; i < kept.pointX.size(); ++i) {
            ExpectBits(kept.pointX[i], fresh.pointX[i], c.what);
            ExpectBits(kept.pointY[i], fresh.pointY[i], c.what);
        }
        ExpectBits(kept.advanceX, fresh.advanceX, c.what);
        ExpectBits(kept.advanceY, fresh.advanceY, c.what);
    }
}

TEST(CharacterMove, MovesBySpacesAndLines) {
    struct Case { float spaces, lines; int repeat; std::int32_t dx, dy; const char* why; };
    const Case cases[] = {
        {1.0f, 0.0f, 1, 0, -5, "-5.2208 truncated"},
        {0.0f, -1.0f, 1, -16, 0, "-16.2689 truncated"},
        {1.0f, 0.0f, 10, 0, -50, "each move truncates its own increment"},
        {10.0f, 0.0f, 1, 0, -52, "-52.208 truncated"},
        {100.0f, 0.0f, 1, 0, -522, "a space is 8.95 units, not the pitch (-521.5)"},
        {-1.0f, 1.0f, 1, 16, 5, "back one space, up one line"},
    };
    const LabelTransform t = StartTransform();
    for (const Case& c : cases) {
        std::int32_t x = 100;
        std::int32_t y = 200;
        // The position is kept in whole dots between calls, so fractions do not add up: ten single
        // moves give 50 dots, one move of ten spaces gives 52.
        for (int i = 0; i < c.repeat; ++i) CharacterMove(t, x, y, c.spaces, c.lines);
        EXPECT_EQ(x, 100 + c.dx) << c.why;
        EXPECT_EQ(y, 200 + c.dy) << c.why;
    }
}

TEST(CharacterMove, LineMoveUnderSlantShiftsSideways) {
    // SL0.5: a line up is 16.2689 dots along x and slant x 16 = 8 units (-4.67 dots) along y.
    const LabelTransform t = TransformFor(5.0f, 0.7f, -1.0f, 0.0f, 0.5f);
    std::int32_t x = 100;
    std::int32_t y = 200;
    CharacterMove(t, x, y, 0.0f, 1.0f);
    EXPECT_EQ(x, 116);
    // The increment is cut to -4 before it is added, which gives 196; cutting the sum 195.33 would
    // give 195. DrawLabel does it the other way and cuts the sum.
    EXPECT_EQ(y, 196);
}

TEST(CharacterMove, HugeAndNaNMovesSaturate) {
    struct Case { std::int32_t x, y; float spaces, lines; std::int32_t wantX, wantY; };
    // Saturation happens twice. The increment is first held between minDot and maxDot, with NaN
    // taken as minDot, and then the sum is held in the same range. So 1e30 spaces from y = 200
    // give minDot + 200 and not minDot, and a move of minDot from maxDot ends at -1.
    const Case cases[] = {
        {100, 200, 1e30f, 0.0f, 100, minDot + 200},
        {100, minDot + 200, 1e30f, 0.0f, 100, minDot},
        {100, maxDot - 10, -1e30f, 0.0f, 100, maxDot},
        {100, 200, 0.0f, 1e30f, maxDot, 200},
        {maxDot, 200, 0.0f, -1e30f, -1, 200},
        {100, 200, -inf, 0.0f, minDot + 100, maxDot},   // 0 x inf is NaN along x
        {100, 200, nan, 0.0f, minDot + 100, minDot + 200},
    };
    const LabelTransform t = StartTransform();
    for (const Case& c : cases) {
        std::int32_t x = c.x;
        std::int32_t y = c.y;
        CharacterMove(t, x, y, c.spaces, c.lines);
        EXPECT_EQ(x, c.wantX) << "from " << c.x << "," << c.y << " by " << c.spaces << ","
                              << c.lines;
        EXPECT_EQ(y, c.wantY) << "from " << c.x << "," << c.y << " by " << c.spaces << ","
                              << c.lines;
    }
}

}  // namespace
}  // namespace quilbar
