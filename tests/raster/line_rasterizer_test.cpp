#include "raster/line_rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace quilbar {
namespace {

using Dot = std::pair<int, int>;
using DotSet = std::set<Dot>;

int SetBits(const RasterImage& image) {
    int count = 0;
    for (std::uint16_t word : image.bits) count += std::popcount(word);
    return count;
}

// The set dots of the image. Only the box between a and b is scanned; a dot set anywhere
// else shows as a count that does not match.
DotSet DotsOf(const RasterImage& image, Dot a = {0, 0}, Dot b = {479, 359}) {
    DotSet dots;
    const int top = std::min<int>(std::max(a.second, b.second), image.height - 1);
    const int right = std::min<int>(std::max(a.first, b.first), image.width - 1);
    for (int y = std::min(a.second, b.second); y <= top; ++y) {
        for (int x = std::min(a.first, b.first); x <= right; ++x) {
            if (TestDot(image, x, y)) dots.insert({x, y});
        }
    }
    if (static_cast<int>(dots.size()) != SetBits(image)) dots.insert({-1, -1});
    return dots;
}

class LineRasterizerTest : public testing::Test {
protected:
    void SetUp() override { SetupImage(*image, 8, 432, 357); }

    // Moves to `from` with the pen up, then draws to `to`.
    void Draw(Dot from, Dot to) {
        PlotTo(rasterizer, *image, from.first, from.second, 0);
        PlotTo(rasterizer, *image, to.first, to.second, 1);
    }

    std::unique_ptr<RasterImage> image = std::make_unique<RasterImage>();
    LineRasterizer rasterizer;
};

TEST_F(LineRasterizerTest, DrawsTheDotsOfTheSteppingRule) {
    struct Case {
        Dot from, to;
        DotSet expected;
    };
    const Case cases[] = {
        {{5, 5}, {5, 5}, {{5, 5}}},   // zero length sets its one dot
        // The exact halves at x = 1 and x = 3 do not step.
        {{0, 0}, {4, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {{0, 0}, {2, 3}, {{0, 0}, {0, 1}, {1, 2}, {2, 3}}},
        // Odd major below twice the minor steps one unit of error late: not (1, 1).
        {{0, 0}, {3, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 2}}},
        {{0, 0}, {6, 1}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 1}}},
        {{0, 0}, {1, 1}, {{0, 0}, {1, 1}}},   // one diagonal step, nothing between
        {{10, 3}, {2, 3}, {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3}, {10, 3}}},
        {{7, 9}, {7, 1}, {{7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 5}, {7, 6}, {7, 7}, {7, 8}, {7, 9}}},
        // Walked from the end with the smaller y: x falls as y rises.
        {{3, 0}, {0, 4}, {{3, 0}, {2, 1}, {2, 2}, {1, 3}, {0, 4}}},
        {{0, 4}, {3, 0}, {{3, 0}, {2, 1}, {2, 2}, {1, 3}, {0, 4}}},
        {{431, 356}, {429, 356}, {{429, 356}, {430, 356}, {431, 356}}},   // the far corner
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.from.first << ", " << c.from.second << ") to ("
                                        << c.to.first << ", " << c.to.second << ")");
        SetupImage(*image, 8, 432, 357);
        Draw(c.from, c.to);
        EXPECT_EQ(DotsOf(*image), c.expected);
        EXPECT_EQ(rasterizer.cx, c.to.first);
        EXPECT_EQ(rasterizer.cy, c.to.second);
    }
}

TEST_F(LineRasterizerTest, PointsOutsideTheImageChangeNothing) {
    constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();
    const std::pair<std::int32_t, std::int32_t> outside[] = {
        {432, 0}, {0, 357}, {-1, 5}, {5, -1}, {lowest, lowest}, {highest, 10}, {10, highest},
        {65536 + 5, 5}, {5, 65536 + 5},   // would be (5, 5) if cut to 16 bits
        {-65536 + 5, 5},
    };
    for (const std::int16_t pen : {std::int16_t{1}, std::int16_t{0}}) {
        for (const auto& [x, y] : outside) {
            SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ") pen " << pen);
            SetupImage(*image, 8, 432, 357);
            PlotTo(rasterizer, *image, 20, 30, 0);
            PlotTo(rasterizer, *image, x, y, pen);
            EXPECT_EQ(SetBits(*image), 0);
            EXPECT_EQ(rasterizer.cx, 20);
            EXPECT_EQ(rasterizer.cy, 30);
            // The next line starts at the last accepted point.
            PlotTo(rasterizer, *image, 22, 30, 1);
            EXPECT_EQ(DotsOf(*image), (DotSet{{20, 30}, {21, 30}, {22, 30}}));
        }
    }
}

TEST_F(LineRasterizerTest, OnlyPenOneDraws) {
    for (const std::int16_t pen : {std::int16_t{0}, std::int16_t{2}, std::int16_t{-1}, std::int16_t{257}}) {
        SCOPED_TRACE(testing::Message() << "pen " << pen);
        SetupImage(*image, 8, 432, 357);
        PlotTo(rasterizer, *image, 1, 1, 0);
        PlotTo(rasterizer, *image, 40, 50, pen);
        EXPECT_EQ(SetBits(*image), 0);
        EXPECT_EQ(rasterizer.cx, 40);
        EXPECT_EQ(rasterizer.cy, 50);
    }
}

TEST_F(LineRasterizerTest, FirstLineOfTheRunStartsAtTheOrigin) {
    PlotTo(rasterizer, *image, 3, 0, 1);
    EXPECT_EQ(DotsOf(*image), (DotSet{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
}

// The dots of the line from a to b by the closed form: walked along the major axis from the
// end with the smaller major coordinate, the minor coordinate stepping at the i-th dot when
// i * minor - k * major exceeds the threshold (k steps taken so far).
DotSet ClosedFormDots(Dot a, Dot b) {
    const bool steep = std::abs(b.first - a.first) <= std::abs(b.second - a.second);
    auto majorOf = [&](Dot d) { return steep ? d.second : d.first; };
    auto minorOf = [&](Dot d) { return steep ? d.first : d.second; };
    const Dot s = majorOf(b) < majorOf(a) ? b : a;
    const Dot e = majorOf(b) < majorOf(a) ? a : b;
    const int major = majorOf(e) - majorOf(s);
    const int minor = std::abs(minorOf(e) - minorOf(s));
    const int direction = minorOf(e) >= minorOf(s) ? 1 : -1;
    const int threshold = major >= 2 * minor ? major / 2 : (major + 1) / 2;
    DotSet dots{s, e};
    int k = 0;
    for (int i = 1; i < major; ++i) {
        if (i * minor - k * major > threshold) ++k;
        const int u = majorOf(s) + i;
        const int v = minorOf(s) + k * direction;
        dots.insert(steep ? Dot{v, u} : Dot{u, v});
    }
    return dots;
}

TEST_F(LineRasterizerTest, RowsFillWholeWordsBetweenTheirEnds) {
    // Ends at, next to and inside word boundaries, in one word and across several.
    const int ends[] = {0, 1, 14, 15, 16, 17, 31, 32, 47, 100, 415, 431};
    for (const int from : ends) {
        for (const int to : ends) {
            SCOPED_TRACE(testing::Message() << from << " to " << to);
            SetupImage(*image, 8, 432, 357);
            Draw({from, 200}, {to, 200});
            ASSERT_EQ(DotsOf(*image), ClosedFormDots({from, 200}, {to, 200}));
        }
    }
}

TEST_F(LineRasterizerTest, RandomSegmentsFollowTheClosedFormBothWays) {
    std::mt19937 rng(72883);
    auto pick = [&](int limit) { return static_cast<int>(rng() % static_cast<unsigned>(limit)); };
    auto reverse = std::make_unique<RasterImage>();
    struct Geometry { std::int16_t width, height; };
    for (const Geometry g : {Geometry{432, 357}, Geometry{480, 322}}) {
        for (int n = 0; n < 4000; ++n) {
            // Half the segments short, where the rounding cases crowd; the rest anywhere.
            Dot a{pick(g.width), pick(g.height)};
            Dot b{pick(g.width), pick(g.height)};
            if (n % 2 == 0) {
                b = {std::clamp(a.first + pick(19) - 9, 0, g.width - 1),
                     std::clamp(a.second + pick(19) - 9, 0, g.height - 1)};
            }
            SCOPED_TRACE(testing::Message() << "(" << a.first << ", " << a.second << ") to ("
                                            << b.first << ", " << b.second << ")");
            SetupImage(*image, 8, g.width, g.height);
            Draw(a, b);
            const DotSet drawn = DotsOf(*image, a, b);
            ASSERT_EQ(drawn, ClosedFormDots(a, b));

            SetupImage(*reverse, 8, g.width, g.height);
            PlotTo(rasterizer, *reverse, b.first, b.second, 0);
            PlotTo(rasterizer, *reverse, a.first, a.second, 1);
            ASSERT_EQ(reverse->bits, image->bits);
            ASSERT_EQ(rasterizer.cx, a.first);
            ASSERT_EQ(rasterizer.cy, a.second);

            // One dot per unit of the major axis, each next to the one before (8-connected).
            const bool steep = std::abs(b.first - a.first) <= std::abs(b.second - a.second);
            std::vector<Dot> ordered(drawn.begin(), drawn.end());
            if (steep) {
                std::sort(ordered.begin(), ordered.end(),
                          [](Dot p, Dot q) { return p.second < q.second; });
            }
            const int major = steep ? std::abs(b.second - a.second) : std::abs(b.first - a.first);
            ASSERT_EQ(static_cast<int>(ordered.size()), major + 1);
            for (std::size_t i = 1; i < ordered.size(); ++i) {
                const int du = steep ? ordered[i].second - ordered[i - 1].second
                                     : ordered[i].first - ordered[i - 1].first;
                const int dv = steep ? ordered[i].first - ordered[i - 1].first
                                     : ordered[i].second - ordered[i - 1].second;
                ASSERT_EQ(du, 1);
                ASSERT_LE(std::abs(dv), 1);
            }
        }
    }
}

// The pieces a caller drawing polylines uses set the same dots as PlotTo: every line at most
// two dots long each way, from every dot of a 3 x 3 block (at a word's edge and inside one).
TEST_F(LineRasterizerTest, ShortLinePiecesSetWhatPlotToSets) {
    const auto pieces = std::make_unique<RasterImage>();
    for (const Dot& from : {Dot{15, 20}, Dot{16, 21}, Dot{8, 8}}) {
        for (int dx = -2; dx <= 2; ++dx) {
            for (int dy = -2; dy <= 2; ++dy) {
                SetupImage(*image, 8, 432, 357);
                Draw(from, {from.first + dx, from.second + dy});
                SetupImage(*pieces, 8, 432, 357);
                const int x1 = from.first + dx, y1 = from.second + dy;
                SetLineDot(*pieces, from.first, from.second);
                SetLineDot(*pieces, x1, y1);
                SetShortLineMiddle(*pieces, from.first, from.second, x1, y1, std::abs(dx), std::abs(dy));
                ASSERT_EQ(pieces->bits, image->bits) << from.first << "," << from.second << " by " << dx << "," << dy;
                SetupImage(*pieces, 8, 432, 357);
                DrawLineBetween(*pieces, from.first, from.second, x1, y1);
                SetLineDot(*pieces, from.first, from.second);
                SetLineDot(*pieces, x1, y1);
                ASSERT_EQ(pieces->bits, image->bits) << from.first << "," << from.second << " by " << dx << "," << dy;
            }
        }
    }
}

}  // namespace
}  // namespace quilbar
