/*
 * Checks the mapping from plotter units to image dots for the four printer rows. The axes are
 * swapped: plotter Y grows along dot x, and plotter X runs against dot y, starting from the bottom
 * row. InitPlotSpace sets the factors of a row, ApplyScale replaces them with factors for user
 * units, and UnitsToDots applies whichever are in force, cutting off fractions and limiting what
 * is out of range.
 */
#include "interp/plot_space.h"

#include <gtest/gtest.h>

#include "raster/dot_coordinates.h"

namespace quilbar {
namespace {

struct Geometry { std::int16_t width, height; };
// Indexed like printerScales, so the two must stay in step. The origin falls on dot row height -
// 1, which is 356 or 321.
constexpr Geometry geometryOfRow[4] = {{432, 357}, {432, 357}, {480, 322}, {480, 322}};

PlotSpace SpaceFor(int row) {
    PlotSpace space;
    InitPlotSpace(space, geometryOfRow[row].height, printerScales[static_cast<std::size_t>(row)]);
    return space;
}

TEST(UnitsToDots, PlotAreaCornersOnEveryRow) {
    struct Case { int row; DotPoint origin, far; };
    // On rows 1 and 3 the plot area does not fill the image: its far corner stops at dot row 48
    // and at column 434.
    const Case cases[] = {
        {0, {0, 356}, {431, 0}},
        {1, {0, 356}, {431, 48}},
        {2, {0, 321}, {479, 0}},
        {3, {0, 321}, {434, 0}},
    };
    for (const auto& c : cases) {
        const PlotSpace space = SpaceFor(c.row);
        const DotPoint origin = UnitsToDots(space, 0, 0);
        const DotPoint far = UnitsToDots(space, 10300, 7650);
        EXPECT_EQ(origin.x, c.origin.x) << c.row;
        EXPECT_EQ(origin.y, c.origin.y) << c.row;
        EXPECT_EQ(far.x, c.far.x) << c.row;
        EXPECT_EQ(far.y, c.far.y) << c.row;
    }
}

TEST(UnitsToDots, TruncatesTowardZero) {
    const PlotSpace space = SpaceFor(0);
    struct Case { float X, Y; std::int32_t x, y; const char* why; };
    // Cutting toward zero makes the low edge uneven: -0.56 still counts as column 0, where
    // rounding down would put it off the image.
    const Case cases[] = {
        {1, 0, 0, 355, "356 - 0.03466 truncates to 355"},
        {0, 28, 1, 356, "1.58 truncates to 1"},
        {-10, 0, 0, 356, "356.35 truncates to 356"},
        {-30, 0, 0, 357, "one row above the image"},
        {0, -10, 0, 356, "-0.56 truncates to 0: the low edge"},
        {0, -20, -1, 356, "-1.13 truncates to -1, off the image"},
    };
    for (const auto& c : cases) {
        const DotPoint dot = UnitsToDots(space, c.X, c.Y);
        EXPECT_EQ(dot.x, c.x) << c.why;
        EXPECT_EQ(dot.y, c.y) << c.why;
    }
}

TEST(UnitsToDots, FarAwayPointsSaturateInsteadOfWrapping) {
    const PlotSpace space = SpaceFor(0);
    const DotPoint huge = UnitsToDots(space, -1e30f, 1e30f);
    EXPECT_EQ(huge.x, maxDot);
    EXPECT_EQ(huge.y, maxDot);
    // This Y maps to a column of about 65541, which 16 bits would fold back to about 5, a dot that
    // looks valid.
    const DotPoint wrapBait = UnitsToDots(space, 0, 65536.0f / 0.05647f + 100.0f);
    EXPECT_GT(wrapBait.x, 65536) << "held in 32 bits, not folded back into 16";
    // NaN has no place in any range, so it needs a defined result of its own, the lower limit.
    const DotPoint nan = UnitsToDots(space, std::nanf(""), std::nanf(""));
    EXPECT_EQ(nan.x, minDot);
    EXPECT_EQ(nan.y, minDot);
}

TEST(ApplyScale, SpansRescaleFromTheRowFactors) {
    for (int row = 0; row < 4; ++row) {
        PlotSpace space = SpaceFor(row);
        const DotPoint before = UnitsToDots(space, 10300, 7650);
        ApplyScale(space, 0, 100, 0, 100, printerScales[static_cast<std::size_t>(row)]);
        const DotPoint after = UnitsToDots(space, 100, 100);
        EXPECT_EQ(after.x, before.x) << row;
        EXPECT_EQ(after.y, before.y) << row;
    }
    PlotSpace space = SpaceFor(0);
    ApplyScale(space, 0, 100, 0, 100, printerScales[0]);
    // Half the range gives 431.99 / 2, cut to 215, and 356 - 178.5 = 177.5, cut to 177.
    EXPECT_EQ(UnitsToDots(space, 50, 50).x, 215);
    EXPECT_EQ(UnitsToDots(space, 50, 50).y, 177);

    // Had the factors built on the earlier call, 1000 would land far beyond column 431.
    ApplyScale(space, 0, 1000, 0, 1000, printerScales[0]);
    EXPECT_EQ(UnitsToDots(space, 1000, 1000).x, 431) << "a second SC starts from the row again";

    // Only the span of 100 counts, so X = 150 reaches 1.5 * 357 = 535.5 rows up from 356, well
    // above the top.
    ApplyScale(space, 100, 200, 0, 100, printerScales[0]);
    EXPECT_LT(UnitsToDots(space, 150, 50).y, 0) << "xmin shifts nothing: 150 is 1.5 plot areas";

    // The span is now -100, which turns the factor's sign: X = -50 goes up to row 177 and X = 50
    // goes down past 356.
    ApplyScale(space, 100, 0, 0, 100, printerScales[0]);
    EXPECT_EQ(UnitsToDots(space, -50, 0).y, 177) << "a reversed range mirrors about the origin";
    EXPECT_GT(UnitsToDots(space, 50, 0).y, 356);
}

}  // namespace
}  // namespace quilbar
