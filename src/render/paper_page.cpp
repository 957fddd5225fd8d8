#include "render/paper_page.h"

#include <algorithm>

namespace quilbar::render {

bool PageIsBlank(const PaperPage& page) {
    return std::all_of(page.dots.begin(), page.dots.end(), [](std::uint64_t word) { return word == 0; });
}

void CarryToNextSheet(PaperPage& page) {
    constexpr std::ptrdiff_t formWords = std::ptrdiff_t{formLengthUnits} * PaperPage::wordsPerRow;
    const auto overhang = page.dots.begin() + formWords;
    std::copy(overhang, page.dots.end(), page.dots.begin());
    std::fill(page.dots.begin() + (page.dots.end() - overhang), page.dots.end(), 0);
}

}  // namespace quilbar::render
