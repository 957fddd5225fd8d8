#include "render/pixel_grid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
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
[[gnu::noinline]] void InkBytes(std::span<std::uint8_t> row, int from, int to) {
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

// InkBytes, but a span within 8 bytes of the row, as a dot's, by one load and store of them
// read with the first byte on top.
inline void Ink(std::span<std::uint8_t> row, int from, int to) {
    const auto first = static_cast<unsigned>(from) / 8;
    const auto end = static_cast<unsigned>(to) - first * 8;   // the span's last pixel in the 8 bytes
    if (end >= 64 || first + 8 > row.size()) {
        InkBytes(row, from, to);
        return;
    }
    std::uint64_t word = 0;
    std::memcpy(&word, row.data() + first, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    word &= ~((~std::uint64_t{0} >> (static_cast<unsigned>(from) % 8)) & (~std::uint64_t{0} << (63 - end)));
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(row.data() + first, &word, 8);
}

}  // namespace

PixelGrid FamilyGrid(const FamilyGeometry& g) { return MakeGrid(g, g.pixelsPerInch, DotsFallOnPixelCentres(g)); }

PixelGrid GridAt(const FamilyGeometry& g, int pixelsPerInch) { return MakeGrid(g, pixelsPerInch, false); }

namespace {

struct RowSpan {
    int first, last;
};

// The rows whose disc may reach pixel row y, or whose centre it may hold.
RowSpan RowsNear(const PixelGrid& grid, int y) {
    const std::int64_t centreOfPixel = (2 * std::int64_t{y} + 1) * (grid.scale / 2);
    return {static_cast<int>(FloorDiv(centreOfPixel - 2 * grid.radius - grid.scale, grid.radius)),
            static_cast<int>(FloorDiv(centreOfPixel + 2 * grid.scale, grid.radius))};
}

// The rows whose disc may reach pixel row y, or whose centre it may hold, and may hold a dot.
RowSpan RowsReaching(const PaperPage& page, const PixelGrid& grid, int y) {
    const RowSpan near = RowsNear(grid, y);
    return {std::max(near.first, page.firstInkedRow), std::min({near.last, page.lastInkedRow, formLengthUnits - 1})};
}

std::int64_t PixelsPerColumn(const PixelGrid& grid) {
    return grid.columnStep % grid.scale == 0 ? grid.columnStep / grid.scale : 0;
}

// The pixels a dot of the row centred at centreX inks on the pixel row: none when from > to.
std::pair<std::int64_t, std::int64_t> Inked(const PixelGrid& grid, const DotRowReach& reach, std::int64_t centreX) {
    const std::int64_t scale = grid.scale;
    std::int64_t from = 1, to = 0;
    if (reach.reach >= 0) {
        from = CeilDiv(2 * (centreX - reach.reach) - scale, 2 * scale);
        to = FloorDiv(2 * (centreX + reach.reach) - scale, 2 * scale);
    }
    if (reach.holdsCentre) {
        const std::int64_t x = FloorDiv(centreX, scale);
        from = from > to ? x : std::min(from, x);
        to = std::max(to, x);
    }
    return {from, to};
}

// What dot row r inks of pixel row y; false when its dots ink nothing there.
bool ReachOf(const PixelGrid& grid, std::int64_t pixelsPerColumn, int y, int r, DotRowReach& reach) {
    const std::int64_t scale = grid.scale;
    const std::int64_t radius = grid.radius;
    const std::int64_t centreOfPixel = (2 * std::int64_t{y} + 1) * (scale / 2);
    const std::int64_t centreY = CentreY(grid, r);
    const std::int64_t dy = centreOfPixel - centreY;
    reach.row = r;
    reach.holdsCentre = FloorDiv(centreY, scale) == y;
    const bool outside = dy < -radius || dy > radius;
    if (outside && !reach.holdsCentre) return false;
    // How far left and right of a dot's centre the pixel centres in its disc may lie.
    reach.reach = outside ? -1 : IntegerRoot(radius * radius - dy * dy);
    if (pixelsPerColumn != 0) {
        const auto [from, to] = Inked(grid, reach, grid.firstCentreX);
        reach.firstFrom = from;
        reach.firstTo = to;
        reach.spansMeet = to - from + 1 >= pixelsPerColumn;
    }
    return true;
}

// Inks what the dots of words (those of a dot row, of which only the words of wordMask may hold
// one) put on the pixel row.
void InkDotRow(const PixelGrid& grid, std::int64_t pixelsPerColumn, const DotRowReach& reach,
               const std::uint64_t* words, std::uint32_t wordMask, std::span<std::uint8_t> row) {
    const auto ink = [&](std::int64_t from, std::int64_t to) {
        from = std::max<std::int64_t>(from, 0);
        to = std::min<std::int64_t>(to, grid.width - 1);
        if (from <= to) Ink(row, static_cast<int>(from), static_cast<int>(to));
    };
    if (pixelsPerColumn == 0) {
        for (; wordMask != 0; wordMask &= wordMask - 1) {
            const int w = std::countr_zero(wordMask);
            for (std::uint64_t word = words[w]; word != 0; word &= word - 1) {
                const auto [from, to] = Inked(grid, reach, grid.firstCentreX + (w * 64 + std::countr_zero(word)) * grid.columnStep);
                ink(from, to);
            }
        }
        return;
    }
    // On a grid of whole pixels a column, each column's pixels are column 0's moved along,
    // and where they meet those of the next, a run of columns inks one span.
    for (; wordMask != 0; wordMask &= wordMask - 1) {
        const int w = std::countr_zero(wordMask);
        for (std::uint64_t word = words[w]; word != 0;) {
            const int start = std::countr_zero(word);
            const int count = reach.spansMeet ? std::countr_one(word >> start) : 1;
            // Off goes the lowest run of set bits (count of them, or just the lowest bit): the
            // sum carries through it.
            word &= reach.spansMeet ? word + (word & (~word + 1)) : word - 1;
            const std::int64_t column = w * 64 + start;
            ink(reach.firstFrom + column * pixelsPerColumn, reach.firstTo + (column + count - 1) * pixelsPerColumn);
        }
    }
}

constexpr std::uint32_t allWords = (std::uint64_t{1} << PaperPage::wordsPerRow) - 1;

const std::uint64_t* WordsOf(const PaperPage& page, int r) {
    return page.dots.data() + static_cast<std::ptrdiff_t>(r) * PaperPage::wordsPerRow;
}

}  // namespace

bool PixelRowMayHaveInk(const PaperPage& page, const PixelGrid& grid, int y) {
    const RowSpan rows = RowsReaching(page, grid, y);
    for (int r = rows.first; r <= rows.last; ++r) {
        const std::uint64_t* const start = WordsOf(page, r);
        if (std::any_of(start, start + PaperPage::wordsPerRow, [](std::uint64_t word) { return word != 0; })) return true;
    }
    return false;
}

void DrawPixelRow(const PaperPage& page, const PixelGrid& grid, int y, std::span<std::uint8_t> row) {
    std::fill(row.begin(), row.end(), std::uint8_t{0xFF});
    const RowSpan rows = RowsReaching(page, grid, y);
    const std::int64_t pixelsPerColumn = PixelsPerColumn(grid);
    for (int r = rows.first; r <= rows.last; ++r) {
        DotRowReach reach;
        if (ReachOf(grid, pixelsPerColumn, y, r, reach)) InkDotRow(grid, pixelsPerColumn, reach, WordsOf(page, r), allWords, row);
    }
}

// How far up a dot row's same dots are looked for: a deflate window holds a few dot rows of
// pixel rows on the finest grid.
constexpr int sameDotsReach = 8;

void PlanPixelRows(const PaperPage& page, const PixelGrid& grid, PixelRowPlan& plan) {
    // A pixel row is scale units and a dot row radius = scale * pixelsPerInch / unitsPerInch:
    // period of the one make periodRows of the other.
    const int common = std::gcd(grid.pixelsPerInch, unitsPerInch);
    plan.period = grid.pixelsPerInch / common;
    plan.periodRows = unitsPerInch / common;
    plan.pixelsPerColumn = PixelsPerColumn(grid);
    plan.phaseStart.clear();
    plan.reaches.clear();
    for (int y = 0; y < plan.period; ++y) {
        plan.phaseStart.push_back(static_cast<int>(plan.reaches.size()));
        const RowSpan near = RowsNear(grid, y);
        for (int r = near.first; r <= near.last; ++r) {
            DotRowReach reach;
            if (!ReachOf(grid, plan.pixelsPerColumn, y, r, reach)) continue;
            // Column 0's pixels moved along: none for any column when none for it.
            if (plan.pixelsPerColumn != 0 && reach.firstFrom > reach.firstTo) continue;
            plan.reaches.push_back(reach);
        }
    }
    plan.phaseStart.push_back(static_cast<int>(plan.reaches.size()));
    plan.firstRow = page.firstInkedRow;
    plan.lastRow = std::min(page.lastInkedRow, formLengthUnits - 1);
    for (int r = plan.firstRow; r <= plan.lastRow; ++r) {
        const std::uint64_t* const words = WordsOf(page, r);
        std::uint32_t mask = 0;
        for (int w = 0; w < PaperPage::wordsPerRow; ++w) mask |= static_cast<std::uint32_t>(words[w] != 0) << w;
        plan.inkedWords[static_cast<std::size_t>(r)] = mask;
        // A dot row near one with the same dots, as along a line down the sheet or a filled
        // area, lets a pixel row repeat one a few rows above.
        int same = r;
        for (int back = 1; back <= sameDotsReach && r - back >= plan.firstRow; ++back) {
            if (std::equal(words, words + PaperPage::wordsPerRow, WordsOf(page, r - back))) {
                same = plan.sameDots[static_cast<std::size_t>(r - back)];
                break;
            }
        }
        plan.sameDots[static_cast<std::size_t>(r)] = same;
    }
}

namespace {

// The reaches of a pixel row still to look at, and how far down their dot rows are moved.
struct PhaseReaches {
    const DotRowReach* at;
    const DotRowReach* end;
    int down;
};

PhaseReaches ReachesOf(const PixelRowPlan& plan, PlannedRow row) {
    const auto phase = static_cast<std::size_t>(row.phase);
    const DotRowReach* const reaches = plan.reaches.data();
    return {reaches + plan.phaseStart[phase], reaches + plan.phaseStart[phase + 1], row.down};
}

// Moves on to the next reach whose dot row holds a dot, or to the end.
void SkipBlankRows(const PixelRowPlan& plan, PhaseReaches& reaches) {
    for (; reaches.at != reaches.end; ++reaches.at) {
        const int r = reaches.at->row + reaches.down;
        if (r >= plan.firstRow && r <= plan.lastRow && plan.inkedWords[static_cast<std::size_t>(r)] != 0) return;
    }
}

// Calls use(reach, dot row, its words' mask) for each dot row that reaches pixel row y and
// holds a dot, until use returns true; true when one did.
template <typename Use>
bool ForEachReach(const PixelRowPlan& plan, PlannedRow row, Use use) {
    for (PhaseReaches reaches = ReachesOf(plan, row);; ++reaches.at) {
        SkipBlankRows(plan, reaches);
        if (reaches.at == reaches.end) return false;
        const int r = reaches.at->row + reaches.down;
        if (use(*reaches.at, r, plan.inkedWords[static_cast<std::size_t>(r)])) return true;
    }
}

// What InkDotRow draws by: on a grid of whole pixels a column, column 0's pixels.
bool SameReach(const PixelRowPlan& plan, const DotRowReach& a, const DotRowReach& b) {
    if (plan.pixelsPerColumn != 0) return a.firstFrom == b.firstFrom && a.firstTo == b.firstTo && a.spansMeet == b.spansMeet;
    return a.holdsCentre == b.holdsCentre && a.reach == b.reach;
}

}  // namespace

PlannedRow PlannedRowAt(const PixelRowPlan& plan, int y) { return {y % plan.period, y / plan.period * plan.periodRows}; }

bool PlannedRowsAlike(const PixelRowPlan& plan, PlannedRow earlierRow, PlannedRow row) {
    PhaseReaches earlier = ReachesOf(plan, earlierRow);
    PhaseReaches here = ReachesOf(plan, row);
    const auto dotsOf = [&](const PhaseReaches& reaches) {
        return plan.sameDots[static_cast<std::size_t>(reaches.at->row + reaches.down)];
    };
    for (;; ++earlier.at, ++here.at) {
        SkipBlankRows(plan, earlier);
        SkipBlankRows(plan, here);
        if (earlier.at == earlier.end || here.at == here.end) return earlier.at == earlier.end && here.at == here.end;
        if (dotsOf(earlier) != dotsOf(here) || !SameReach(plan, *earlier.at, *here.at)) return false;
    }
}

std::uint64_t PlannedRowKey(const PixelRowPlan& plan, PlannedRow row) {
    std::uint64_t key = 0;
    ForEachReach(plan, row, [&](const DotRowReach& reach, int r, std::uint32_t) {
        // What SameReach compares, and the dots.
        const std::int64_t drawn = plan.pixelsPerColumn != 0
                                       ? (reach.firstFrom * 131 + reach.firstTo) * 2 + reach.spansMeet
                                       : reach.reach * 2 + reach.holdsCentre;
        key = (key ^ (static_cast<std::uint64_t>(plan.sameDots[static_cast<std::size_t>(r)]) << 32 ^
                      static_cast<std::uint64_t>(drawn))) * 0x9E3779B97F4A7C15u;
        return false;
    });
    return key;
}

bool PlannedRowMayHaveInk(const PixelRowPlan& plan, PlannedRow row) {
    return ForEachReach(plan, row, [](const DotRowReach&, int, std::uint32_t) { return true; });
}

void DrawPlannedRow(const PaperPage& page, const PixelGrid& grid, const PixelRowPlan& plan, PlannedRow planned,
                    std::span<std::uint8_t> row) {
    std::fill(row.begin(), row.end(), std::uint8_t{0xFF});
    ForEachReach(plan, planned, [&](const DotRowReach& reach, int r, std::uint32_t mask) {
        InkDotRow(grid, plan.pixelsPerColumn, reach, WordsOf(page, r), mask, row);
        return false;
    });
}

}  // namespace quilbar::render
