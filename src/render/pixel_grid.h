#pragma once
// Where the dots of a sheet fall on a picture of square pixels, and its pixel rows.

#include <cstdint>
#include <span>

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

}  // namespace quilbar::render
