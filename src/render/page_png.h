#pragma once
// The picture of one sheet: a black-and-white PNG on which every dot stands at its place on
// paper.

#include <cstdint>
#include <span>
#include <string>

#include "render/paper_page.h"
#include "render/printer_family.h"

namespace quilbar::render {

// The sheet is 8 1/2 by 11 inches; the 8-inch line begins 1/4 inch from its left edge and the
// head's top pin at the top of the form prints at the sheet's top edge.
struct SheetSize {
    int width = 0;
    int height = 0;
};

constexpr SheetSize SheetPixels(const FamilyGeometry& g) {
    return {g.pixelsPerInch * 17 / 2, formLengthUnits * g.pixelsPerInch / unitsPerInch};
}

// A dot is a disc 1/72 inch across (the pin's diameter), centred in its column and pin row.
constexpr int DotDiameter(const FamilyGeometry& g) { return g.pixelsPerInch / 72; }

constexpr int DotCentreX(const FamilyGeometry& g, int column) {
    const int perColumn = g.pixelsPerInch / g.columnsPerInch;
    return g.pixelsPerInch / 4 + column * perColumn + perColumn / 2;
}

// Rows of 1/144 inch that do not meet a pixel boundary (an odd Prowriter spacing on a grid of
// 8.5 pixels a row) take the pixel above.
constexpr int DotCentreY(const FamilyGeometry& g, int row) {
    return row * g.pixelsPerInch / unitsPerInch + DotDiameter(g) / 2;
}

static_assert(DotCentreX(GeometryOf(Family::epson), 0) == 91 && DotCentreY(GeometryOf(Family::epson), 2) == 7);
static_assert(DotCentreX(GeometryOf(Family::prowriter), 1) == 306 + 9 + 4);
static_assert(SheetPixels(GeometryOf(Family::okidata)).width == 3060 &&
              SheetPixels(GeometryOf(Family::okidata)).height == 3960);

// Bytes of one pixel row: 1 bit a pixel, the leftmost in the most significant bit.
constexpr int PixelRowBytes(const FamilyGeometry& g) { return (SheetPixels(g).width + 7) / 8; }

// Pixel row y of the sheet's picture into row (PixelRowBytes long): 1 = paper, 0 = ink.
void DrawPixelRow(const PaperPage& page, const FamilyGeometry& g, int y, std::span<std::uint8_t> row);

// Writes the sheet to path as a 1-bit greyscale PNG whose pHYs chunk gives its resolution.
// False, with the reason in error, when the file cannot be written.
bool WritePagePng(const PaperPage& page, const FamilyGeometry& g, const std::string& path, std::string& error);

}  // namespace quilbar::render
