#include "render/pixel_grid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace quilbar::render {

namespace {

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }

// The largest r with r * r <= n, for 0 <= n <= 2^62 (a disc's radius squared): the root
// fits an integer, and the double's few units of error are corrected here.
std::int64_t IntegerRoot(std::int64_t n) {
    auto r = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)));
    while (r > 0 && r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    return r;
}

PixelGrid MakeGrid(const FamilyGeometry& g, int pixelsPerInch, bool rowsTakePixelAbove) {
    // One pixel is scale units: a multiple of 4 (the margin), of 144 (the rows) and of twice
    // the pitch's columns (a column's centre), so that every position is a whole number.
    const std::int64_t p = pixelsPerInch;
    PixelGrid grid;
    grid.pixelsPerInch = pixelsPerInch;
    grid.width = pixelsPerInch * 17 / 2;
    grid.height = formLengthUnits * pixelsPerInch / unitsPerInch;
    grid.rowsTakePixelAbove = rowsTakePixelAbove;
    grid.scale = 2 * unitsPerInch * g.pitch.columns;
    grid.radius = grid.scale * p / unitsPerInch;
    grid.columnStep = grid.scale * p * g.pitch.inches / g.pitch.columns;
    grid.firstCentreX = grid.scale * p / 4 + grid.columnStep / 2;
    return grid;
}

// Where the centre of a dot in row r (1/144 inch) lies down the sheet.
std::int64_t CentreY(const PixelGrid& grid, int r) {
    const std::int64_t top = r * grid.radius;
    return (grid.rowsTakePixelAbove ? FloorDiv(top, grid.scale) * grid.scale : top) + grid.radius;
}

// Inks pixels from to to (0 <= from <= to < 8 * row.size()), whole bytes at a time.
void Ink(std::span<std::uint8_t> row, int from, int to) {
    const auto first = static_cast<std::size_t>(from / 8);
    const auto last = static_cast<std::size_t>(to / 8);
    const auto fromFirst = static_cast<std::uint8_t>(0xFFu >> (from % 8));   // pixels from on in its byte
    const auto upToLast = static_cast<std::uint8_t>(0xFFu << (7 - to % 8));  // pixels up to to in its byte
    if (first == last) {
        row[first] &= static_cast<std::uint8_t>(~(fromFirst & upToLast));
        return;
    }
    row[first] &= static_cast<std::uint8_t>(~fromFirst);
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(first) + 1, row.begin() + static_cast<std::ptrdiff_t>(last), std::uint8_t{0});
    row[last] &= static_cast<std::uint8_t>(~upToLast);
}

}  // namespace

PixelGrid FamilyGrid(const FamilyGeometry& g) { return MakeGrid(g, g.pixelsPerInch, DotsFallOnPixelCentres(g)); }

PixelGrid GridAt(const FamilyGeometry& g, int pixelsPerInch) { return MakeGrid(g, pixelsPerInch, false); }

namespace {

struct RowSpan {
    int first, last;
};

// The rows whose disc may reach pixel row y, or whose centre it may hold, and may hold a dot.
RowSpan RowsReaching(const PaperPage& page, const PixelGrid& grid, int y) {
    const std::int64_t centreOfPixel = (2 * std::int64_t{y} + 1) * (grid.scale / 2);
    const auto first = FloorDiv(centreOfPixel - 2 * grid.radius - grid.scale, grid.radius);
    const auto last = FloorDiv(centreOfPixel + 2 * grid.scale, grid.radius);
    return {static_cast<int>(std::max<std::int64_t>(first, page.firstInkedRow)),
            static_cast<int>(std::min<std::int64_t>({last, page.lastInkedRow, formLengthUnits - 1}))};
}

}  // namespace

bool PixelRowMayHaveInk(const PaperPage& page, const PixelGrid& grid, int y) {
    const RowSpan rows = RowsReaching(page, grid, y);
    for (int r = rows.first; r <= rows.last; ++r) {
        const auto start = page.dots.begin() + static_cast<std::ptrdiff_t>(r) * PaperPage::wordsPerRow;
        if (std::any_of(start, start + PaperPage::wordsPerRow, [](std::uint64_t word) { return word != 0; })) return true;
    }
    return false;
}

void DrawPixelRow(const PaperPage& page, const PixelGrid& grid, int y, std::span<std::uint8_t> row) {
    std::fill(row.begin(), row.end(), std::uint8_t{0xFF});
    const std::int64_t scale = grid.scale;
    const std::int64_t radius = grid.radius;
    const std::int64_t centreOfPixel = (2 * std::int64_t{y} + 1) * (scale / 2);
    const RowSpan rows = RowsReaching(page, grid, y);
    const int firstRow = rows.first;
    const int lastRow = rows.last;
    const std::int64_t pixelsPerColumn = grid.columnStep % scale == 0 ? grid.columnStep / scale : 0;
    for (int r = firstRow; r <= lastRow; ++r) {
        const std::int64_t centreY = CentreY(grid, r);
        const std::int64_t dy = centreOfPixel - centreY;
        const bool holdsCentre = FloorDiv(centreY, scale) == y;
        if ((dy < -radius || dy > radius) && !holdsCentre) continue;
        // How far left and right of a dot's centre the pixel centres in its disc may lie.
        const std::int64_t reach = dy < -radius || dy > radius ? -1 : IntegerRoot(radius * radius - dy * dy);
        // The pixels a dot centred at centreX inks on this row: none when from > to.
        const auto inked = [&](std::int64_t centreX) {
            std::int64_t from = 1, to = 0;
            if (reach >= 0) {
                from = CeilDiv(2 * (centreX - reach) - scale, 2 * scale);
                to = FloorDiv(2 * (centreX + reach) - scale, 2 * scale);
            }
            if (holdsCentre) {
                const std::int64_t x = FloorDiv(centreX, scale);
                from = from > to ? x : std::min(from, x);
                to = std::max(to, x);
            }
            return std::pair{from, to};
        };
        const auto ink = [&](std::int64_t from, std::int64_t to) {
            from = std::max<std::int64_t>(from, 0);
            to = std::min<std::int64_t>(to, grid.width - 1);
            if (from <= to) Ink(row, static_cast<int>(from), static_cast<int>(to));
        };
        const std::uint64_t* const words = page.dots.data() + static_cast<std::ptrdiff_t>(r) * PaperPage::wordsPerRow;
        if (pixelsPerColumn == 0) {
            for (int w = 0; w < PaperPage::wordsPerRow; ++w) {
                for (std::uint64_t word = words[w]; word != 0; word &= word - 1) {
                    const auto [from, to] = inked(grid.firstCentreX + (w * 64 + std::countr_zero(word)) * grid.columnStep);
                    ink(from, to);
                }
            }
            continue;
        }
        // On a grid of whole pixels a column, each column's pixels are column 0's moved along,
        // and where they meet those of the next, a run of columns inks one span.
        const auto [firstFrom, firstTo] = inked(grid.firstCentreX);
        const bool spansMeet = firstTo - firstFrom + 1 >= pixelsPerColumn;
        for (int w = 0; w < PaperPage::wordsPerRow; ++w) {
            for (std::uint64_t word = words[w]; word != 0;) {
                const int start = std::countr_zero(word);
                const int count = spansMeet ? std::countr_one(word >> start) : 1;
                word = count + start >= 64 ? 0 : word & ~(((std::uint64_t{1} << count) - 1) << start);
                const std::int64_t column = w * 64 + start;
                ink(firstFrom + column * pixelsPerColumn, firstTo + (column + count - 1) * pixelsPerColumn);
            }
        }
    }
}

}  // namespace quilbar::render
