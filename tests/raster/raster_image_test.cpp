/*
 * Checks where dots land in the image's bit store, that setting an image up wipes that store, and
 * that distinct dots keep distinct bits. Each test compares what SetDot wrote with the raw words
 * in bits, the total from SetBits, or TestDot. One heap-allocated image is reused across sizes, so
 * SetupImage has to run before each round of dots.
 */
#include "raster/raster_image.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <utility>

namespace quilbar {
namespace {

struct Geometry {
    std::int16_t width, height;
};
constexpr Geometry epsonGeometry{432, 357};
constexpr Geometry okidataGeometry{480, 322};

// Counts over the whole store, including words a smaller image does not use, so stray or stale
// bits behind the last row show up too.
int SetBits(const RasterImage& image) {
    int count = 0;
    for (std::uint16_t word : image.bits) count += std::popcount(word);
    return count;
}

TEST(RasterImage, DotsSitWhereThePrinterDumpReadsThem) {
    struct Case {
        Geometry geometry;
        int x, y;
        int word;
        std::uint16_t value;
    };
    // The word is y * (width / 16) + x / 16 and the bit is x % 16, counted from the low end. Dot
    // (100, 200) at width 480 is word 200 * 30 + 6 = 6006, bit 4, which is 0x0010.
    const Case cases[] = {
        {epsonGeometry, 0, 0, 0, 0x0001},
        {epsonGeometry, 15, 0, 0, 0x8000},     // the last dot of a word is bit 15
        {epsonGeometry, 16, 0, 1, 0x0001},
        {epsonGeometry, 0, 1, 27, 0x0001},     // rows follow each other without a gap
        {epsonGeometry, 431, 356, 9638, 0x8000},  // the last word the 432 x 357 image uses
        {okidataGeometry, 0, 1, 30, 0x0001},
        {okidataGeometry, 479, 321, 9659, 0x8000},  // the last word of the store
        {okidataGeometry, 100, 200, 200 * 30 + 6, 0x0010},
    };
    auto image = std::make_unique<RasterImage>();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.geometry.width << " wide, dot (" << c.x << ", " << c.y << ")");
        SetupImage(*image, 8, c.geometry.width, c.geometry.height);
        SetDot(*image, c.x, c.y);
        EXPECT_EQ(image->bits[static_cast<std::size_t>(c.word)], c.value);
        EXPECT_EQ(SetBits(*image), 1);
        EXPECT_TRUE(TestDot(*image, c.x, c.y));
    }
}

TEST(RasterImage, SetupClearsTheWholeStoreWhateverTheEarlierGeometry) {
    auto image = std::make_unique<RasterImage>();
    const std::pair<Geometry, Geometry> switches[] = {
        {okidataGeometry, epsonGeometry},   // leaves words 9639..9659 behind the last row
        {epsonGeometry, okidataGeometry},
        {epsonGeometry, epsonGeometry},
    };
    for (const auto& [before, after] : switches) {
        SetupImage(*image, 4, before.width, before.height);
        for (int y = 0; y < before.height; ++y) {
            for (int x = 0; x < before.width; ++x) SetDot(*image, x, y);
        }
        // Proves the store was really filled; without it the zero count after the second setup
        // could pass on an image that never held a dot.
        ASSERT_EQ(SetBits(*image), before.width * before.height);

        SetupImage(*image, 8, after.width, after.height);
        EXPECT_EQ(SetBits(*image), 0);
        for (int y = 0; y < after.height; ++y) {
            for (int x = 0; x < after.width; ++x) ASSERT_FALSE(TestDot(*image, x, y)) << x << ", " << y;
        }
        EXPECT_EQ(image->width, after.width);
        EXPECT_EQ(image->height, after.height);
        EXPECT_EQ(image->sizeCode, 8);
    }
}

// Every dot has a bit of its own: a scattered set of dots reads back exactly, and no two of
// them share a bit.
TEST(RasterImage, ScatteredDotsReadBackExactly) {
    auto image = std::make_unique<RasterImage>();
    std::mt19937 rng(1983);
    for (const Geometry g : {epsonGeometry, okidataGeometry}) {
        SetupImage(*image, 4, g.width, g.height);
        // Random draws can repeat a dot, so the expected bit count is the size of this set and not
        // 5000.
        std::set<std::pair<int, int>> dots;
        for (int n = 0; n < 5000; ++n) {
            const int x = static_cast<int>(rng() % static_cast<unsigned>(g.width));
            const int y = static_cast<int>(rng() % static_cast<unsigned>(g.height));
            dots.insert({x, y});
            SetDot(*image, x, y);
            SetDot(*image, x, y);   // a second time changes nothing
        }
        EXPECT_EQ(SetBits(*image), static_cast<int>(dots.size()));
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                ASSERT_EQ(TestDot(*image, x, y), dots.contains({x, y})) << x << ", " << y;
            }
        }
    }
}

}  // namespace
}  // namespace quilbar
