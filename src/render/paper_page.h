#pragma once
// One sheet of paper: the dots the pins have put on it, by graphics column along the line and
// by 1/144-inch row down the form.

#include <algorithm>
#include <array>
#include <cstdint>

#include "render/printer_family.h"

namespace quilbar::render {

// The rows past the end of the form hold what the lower pins of a line that starts near the
// bottom put beyond the perforation: they begin the next sheet. The rows between
// firstInkedRow and lastInkedRow are the only ones that may hold a dot, so that a sheet with
// little on it is cleared, carried on and drawn at little cost.
struct PaperPage {
    static constexpr int wordsPerRow = (136 * lineInches + 63) / 64;
    static constexpr int overhangRows = 16;
    static constexpr int rows = formLengthUnits + overhangRows;

    std::array<std::uint64_t, rows * wordsPerRow> dots{};
    int firstInkedRow = rows;
    int lastInkedRow = -1;
};

static_assert(PaperPage::wordsPerRow * 64 >= GeometryOf(Family::prowriter).lineColumns);
// The head stands above the form's end; its lowest pin reaches 7 pin rows further.
static_assert(PaperPage::overhangRows > (maxHeadPins - 1) * unitsPerPinRow);

// Caller guarantees 0 <= column < wordsPerRow * 64 and 0 <= row < rows.
inline void PlaceDot(PaperPage& page, int column, int row) {
    page.dots[static_cast<std::size_t>(row * PaperPage::wordsPerRow + column / 64)] |= std::uint64_t{1} << (column % 64);
    page.firstInkedRow = std::min(page.firstInkedRow, row);
    page.lastInkedRow = std::max(page.lastInkedRow, row);
}

inline bool DotAt(const PaperPage& page, int column, int row) {
    return (page.dots[static_cast<std::size_t>(row * PaperPage::wordsPerRow + column / 64)] >> (column % 64) & 1) != 0;
}

// True when no dot lies on the sheet or past its end.
bool PageIsBlank(const PaperPage& page);

// Takes every dot off the sheet.
void ClearPage(PaperPage& page);

// Starts the next sheet: what lay past the form's end moves to its top, the rest is cleared.
void CarryToNextSheet(PaperPage& page);

}  // namespace quilbar::render
