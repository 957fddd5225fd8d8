#pragma once
// Where the dots of a sheet fall on a picture of square pixels, and its pixel rows.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "render/paper_page.h"
#include "render/printer_family.h"

namespace quilbar::render {

// Resolutions the preview draws at when one is asked for.
inline constexpr int minPixelsPerInch = 10;
inline constexpr int maxPixelsPerInch = 1224;

// Where the dots of a sheet fall on the picture's square pixels. The sheet is 8 1/2 by 11
// inches; the 8-inch line begins 1/4 inch from its left edge and the head's top pin at the
// top of the form prints at the sheet's top edge. A dot is a disc 1/72 inch across (the pin's
// diameter) centred in its column and pin row. Positions are held exactly, in 1/scale of a
// pixel, so that the family's own grid puts each centre on the centre of a pixel.
struct PixelGrid {
    int pixelsPerInch = 0;
    int width = 0;              // of the sheet, in pixels
    int height = 0;
    // The family's own grid: a row of 1/144 inch that does not meet a pixel boundary (an odd
    // Prowriter spacing on a grid of 8.5 pixels a row) takes the pixel above.
    bool rowsTakePixelAbove = false;
    std::int64_t scale = 0;
    std::int64_t radius = 0;         // of a dot's disc; also the height of one 1/144-inch row
    std::int64_t firstCentreX = 0;   // of column 0
    std::int64_t columnStep = 0;
};

// The grid of the family's picture when no resolution is asked for: its pixelsPerInch.
PixelGrid FamilyGrid(const FamilyGeometry& g);

// The sheet at pixelsPerInch (minPixelsPerInch to maxPixelsPerInch), every dot at its true place.
PixelGrid GridAt(const FamilyGeometry& g, int pixelsPerInch);

// Bytes of one pixel row: 1 bit a pixel, the leftmost in the most significant bit.
constexpr int PixelRowBytes(const PixelGrid& grid) { return (grid.width + 7) / 8; }

// Pixel row y of the sheet's picture into row (PixelRowBytes long): 1 = paper, 0 = ink. A dot
// inks every pixel whose centre lies within its disc, and the pixel that holds its centre, so
// that on a grid coarser than the dots none is lost and a line of dots stays a line.
void DrawPixelRow(const PaperPage& page, const PixelGrid& grid, int y, std::span<std::uint8_t> row);

// False when no dot comes near pixel row y, which DrawPixelRow then leaves paper all along.
bool PixelRowMayHaveInk(const PaperPage& page, const PixelGrid& grid, int y);

// What one dot row inks of a pixel row it reaches.
struct DotRowReach {
    int row = 0;                 // the dot row, for the pixel row of the first period
    bool holdsCentre = false;    // the pixel row holds its centres
    std::int64_t reach = -1;     // how far from a centre the pixels inked lie, or -1: only the centre's
    std::int64_t firstFrom = 0, firstTo = 0;   // column 0's pixels, on a grid of whole pixels a column
    bool spansMeet = false;      // there, a run of columns inks one span
};

// DrawPixelRow's work for a whole sheet: which dot rows reach each pixel row, and how far, is
// the same for pixel row y + period as for y with the dot rows periodRows further down, so it
// is worked out for one period; of the sheet, which words of each dot row hold a dot.
struct PixelRowPlan {
    int period = 0;
    int periodRows = 0;
    std::int64_t pixelsPerColumn = 0;   // 0: the columns do not fall on whole pixels
    std::vector<int> phaseStart;        // the reaches of pixel row y are from phaseStart[y % period]
    std::vector<DotRowReach> reaches;   // ... up to phaseStart[y % period + 1]
    int firstRow = 0, lastRow = -1;     // the dot rows that may hold a dot and be drawn
    std::array<std::uint32_t, PaperPage::rows> inkedWords{};   // bit w: word w of the row holds a dot
    // Of each dot row that may be drawn, the first of a few rows up to it with the same dots.
    std::array<int, PaperPage::rows> sameDots{};
};
static_assert(PaperPage::wordsPerRow <= 32);

// Plans the pixel rows of page on grid.
void PlanPixelRows(const PaperPage& page, const PixelGrid& grid, PixelRowPlan& plan);

// A pixel row in the plan: its phase in the period, and how far down the dot rows of the
// phase's reaches move for it.
struct PlannedRow {
    int phase = 0;
    int down = 0;
};

PlannedRow PlannedRowAt(const PixelRowPlan& plan, int y);

// The pixel row below row, without a division.
inline PlannedRow NextPlannedRow(const PixelRowPlan& plan, PlannedRow row) {
    if (++row.phase == plan.period) {
        row.phase = 0;
        row.down += plan.periodRows;
    }
    return row;
}

// PixelRowMayHaveInk and DrawPixelRow by the plan of the sheet: the same answer and pixels.
bool PlannedRowMayHaveInk(const PixelRowPlan& plan, PlannedRow row);
void DrawPlannedRow(const PaperPage& page, const PixelGrid& grid, const PixelRowPlan& plan, PlannedRow row,
                    std::span<std::uint8_t> pixels);

// True when pixel rows row and earlier take the same from dot rows of the same dots: then they
// are the same pixels.
bool PlannedRowsAlike(const PixelRowPlan& plan, PlannedRow earlier, PlannedRow row);

// A number the same for rows PlannedRowsAlike, seldom the same for others.
std::uint64_t PlannedRowKey(const PixelRowPlan& plan, PlannedRow row);

}  // namespace quilbar::render
