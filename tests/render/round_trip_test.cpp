// Images dumped by the printer dump and drawn again by the preview: every image dot must come
// back as exactly the printer dots the dump rules give it, at their places on the sheet.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "host/devices.h"
#include "printer/printer_dump.h"
#include "raster/raster_image.h"
#include "render/printer_interpreter.h"
#include "render_test_support.h"

namespace quilbar::render::testing {
namespace {

std::int16_t PrinterTypeOf(Family family) {
    switch (family) {
        case Family::epson: return epsonPrinter;
        case Family::ibm: return ibmPrinter;
        case Family::prowriter: return prowriterPrinter;
        case Family::okidata: return okidataPrinter;
        case Family::okidata82: return 4;   // printer answer 4, dumped as the Okidata 92
    }
    return epsonPrinter;
}

void SetupFor(RasterImage& image, Family family, bool fullSize) {
    const bool okidata = IsOkidata(family);
    SetupImage(image, fullSize ? 4 : 8, okidata ? 480 : 432, okidata ? 322 : 357);
}

// Corners, a dot in every row that two full-size bands share, a diagonal, and columns whose
// printed byte is 3 on the Okidata (rows 7 and 8 in one column pair for quarter size, the top
// row of a phase-0 band alone for full size).
void DrawPattern(RasterImage& image) {
    const int w = image.width, h = image.height;
    for (int x : {0, w - 1}) {
        for (int y : {0, h - 1}) SetDot(image, x, y);
    }
    for (int t = 3; t < h; t += 7) SetDot(image, (t * 5) % w, h - 1 - t);
    for (int i = 0; i < std::min(w, h); ++i) SetDot(image, i, i);
    SetDot(image, 300, h - 1 - 7);
    SetDot(image, 300, h - 1 - 8);
    SetDot(image, 310, h - 1 - 14);
}

// Where the dump rules put each image dot, t counting rows from the top of the image: quarter
// size one pin row t, full size two pin rows 2t and 2t + 1; columns once, twice in full size,
// and on the Okidata once in full size and merged in pairs in quarter size. Epson and IBM
// leave their top pin (bit 7) unused, so their picture starts one pin row down.
DotSet ExpectedSheet(const RasterImage& image, Family family) {
    const bool full = image.sizeCode == 4;
    const bool okidata = IsOkidata(family);
    const int top = family == Family::epson || family == Family::ibm ? 1 : 0;
    DotSet dots;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (!TestDot(image, x, y)) continue;
            const int t = image.height - 1 - y;
            if (!full) {
                dots.insert({okidata ? x / 2 : x, (t + top) * unitsPerPinRow});
                continue;
            }
            for (int pinRow : {2 * t, 2 * t + 1}) {
                const int row = (pinRow + top) * unitsPerPinRow;
                if (okidata) {
                    dots.insert({x, row});
                } else {
                    dots.insert({2 * x, row});
                    dots.insert({2 * x + 1, row});
                }
            }
        }
    }
    return dots;
}

std::string Dump(const RasterImage& image, Family family, int copies) {
    auto devices = std::make_unique<Devices>();
    std::string printer, console;
    OpenMemoryDevices(*devices, printer, console, "");
    for (int i = 0; i < copies; ++i) DumpImage(*devices, image, PrinterTypeOf(family));
    Flush(*devices, Channel::printer);
    return printer;
}

TEST(RoundTrip, EveryFamilyAndSizeDrawsTheDumpedDots) {
    for (Family family : {Family::epson, Family::ibm, Family::prowriter, Family::okidata, Family::okidata82}) {
        for (bool fullSize : {false, true}) {
            SCOPED_TRACE(std::string(FamilyName(family)) + (fullSize ? " full" : " quarter"));
            auto pattern = std::make_unique<RasterImage>();
            SetupFor(*pattern, family, fullSize);
            DrawPattern(*pattern);
            auto corners = std::make_unique<RasterImage>();
            SetupFor(*corners, family, fullSize);
            SetDot(*corners, 0, 0);
            SetDot(*corners, corners->width - 1, corners->height - 1);

            // Two copies of one plot, then one of the next, as one run sends them.
            const std::string stream = Dump(*pattern, family, 2) + Dump(*corners, family, 1);
            if (IsOkidata(family)) {
                EXPECT_NE(stream.find("\x03\x03"), std::string::npos) << "the pattern must hold a data byte 3";
            }
            const Rendered r = RenderStream(family, stream);
            EXPECT_TRUE(r.notices.empty());
            EXPECT_EQ(r.end.cut.kind, NoticeKind::none);
            EXPECT_FALSE(r.end.lastPage);
            ASSERT_EQ(r.pages.size(), 3u);

            const DotSet expected = ExpectedSheet(*pattern, family);
            EXPECT_EQ(r.pages[0], expected);
            EXPECT_EQ(r.pages[1], expected);
            EXPECT_EQ(r.pages[2], ExpectedSheet(*corners, family));
        }
    }
}

// The expectation above is built from the same rules it checks; these dots are worked out by
// hand from the byte tables, so that a rule wrong in both places still shows.
TEST(RoundTrip, DotsWorkedOutByHand) {
    struct Case {
        Family family;
        bool fullSize;
        int x, y;
        DotSet dots;
    };
    const Case cases[] = {
        // Top left: Epson quarter prints byte 0x40 (pin 2), full size 0x60 0x60 (pins 2, 3).
        {Family::epson, false, 0, 356, {{0, 2}}},
        {Family::epson, true, 0, 356, {{0, 2}, {0, 4}, {1, 2}, {1, 4}}},
        {Family::prowriter, true, 0, 356, {{0, 0}, {0, 2}, {1, 0}, {1, 2}}},
        // The row two full-size bands share: pin 6 of the first band, pin 0 of the second.
        {Family::ibm, true, 5, 353, {{10, 14}, {11, 14}, {10, 16}, {11, 16}}},
        {Family::prowriter, true, 5, 353, {{10, 12}, {11, 12}, {10, 14}, {11, 14}}},
        // Okidata: full size one column and two pin rows; quarter size the pair's column.
        {Family::okidata, true, 7, 321, {{7, 0}, {7, 2}}},
        {Family::okidata, false, 7, 321, {{3, 0}}},
        // Bottom right of the Okidata: band 46, column 239.
        {Family::okidata, false, 479, 0, {{239, 45 * 14 + 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FamilyName(c.family)) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
        auto image = std::make_unique<RasterImage>();
        SetupFor(*image, c.family, c.fullSize);
        SetDot(*image, c.x, c.y);
        const Rendered r = RenderStream(c.family, Dump(*image, c.family, 1));
        ASSERT_EQ(r.pages.size(), 1u);
        EXPECT_EQ(r.pages[0], c.dots);
    }
}

}  // namespace
}  // namespace quilbar::render::testing
