#include "render/paper_page.h"

#include <algorithm>
#include <cstring>

namespace quilbar::render {

namespace {

auto RowStart(PaperPage& page, int row) { return page.dots.begin() + std::ptrdiff_t{row} * PaperPage::wordsPerRow; }

// Clears rows first to last (inclusive; none when last < first). By memset, which stays one
// call also where the build traces every comparison of a loop.
void ClearRows(PaperPage& page, int first, int last) {
    if (last < first) return;
    const auto words = static_cast<std::size_t>(last + 1 - first) * PaperPage::wordsPerRow;
    std::memset(page.dots.data() + std::ptrdiff_t{first} * PaperPage::wordsPerRow, 0, words * sizeof(std::uint64_t));
}

}  // namespace

bool PageIsBlank(const PaperPage& page) {
    if (page.lastInkedRow < page.firstInkedRow) return true;
    const auto first = page.dots.begin() + std::ptrdiff_t{page.firstInkedRow} * PaperPage::wordsPerRow;
    const auto end = page.dots.begin() + std::ptrdiff_t{page.lastInkedRow + 1} * PaperPage::wordsPerRow;
    return std::all_of(first, end, [](std::uint64_t word) { return word == 0; });
}

void ClearPage(PaperPage& page) {
    ClearRows(page, page.firstInkedRow, page.lastInkedRow);
    page.firstInkedRow = PaperPage::rows;
    page.lastInkedRow = -1;
}

void CarryToNextSheet(PaperPage& page) {
    const int first = page.firstInkedRow;
    const int last = page.lastInkedRow;
    if (last < formLengthUnits) {
        ClearPage(page);
        return;
    }
    std::copy(RowStart(page, formLengthUnits), page.dots.end(), page.dots.begin());
    // The copy has overwritten the top rows; what stays inked below them goes.
    ClearRows(page, std::max(first, PaperPage::overhangRows), last);
    page.firstInkedRow = std::max(first, formLengthUnits) - formLengthUnits;
    page.lastInkedRow = last - formLengthUnits;
}

}  // namespace quilbar::render
