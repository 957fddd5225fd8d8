// Fuzz target: arbitrary bytes as a printer stream for the paper preview. The first byte picks
// the printer family and the picture's grid (the family's own, or a resolution as --dpi gives
// it); the rest is the stream, interpreted by that family's printer, with the notices gathered
// into the report and pixel rows of the sheets drawn into memory (no picture is written).
//
// Besides the sanitizers, the target checks what must hold whatever the stream says: no dot
// lies beyond the family's line or outside the rows the sheet counts as inked, the page count
// only grows, a start sequence is found inside the stream, and the report stays within its
// limit of lines.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "render/page_png.h"
#include "render/paper_page.h"
#include "render/printer_family.h"
#include "render/printer_interpreter.h"
#include "render/render_report.h"

namespace {

using namespace quilbar::render;

constexpr int pixelRowsDrawn = 16;

// The first byte: its remainder by familyCount the family, its quotient q the grid: 0 the
// family's own, 1 to gridSteps resolutions from the lowest to the highest allowed.
constexpr int gridSteps = 255 / familyCount;

constexpr int PixelsPerInchOfStep(int q) {
    return minPixelsPerInch + (q - 1) * (maxPixelsPerInch - minPixelsPerInch) / (gridSteps - 1);
}
static_assert(PixelsPerInchOfStep(1) == minPixelsPerInch && PixelsPerInchOfStep(gridSteps) == maxPixelsPerInch);

constexpr int widestPixelRow() { return (maxPixelsPerInch * 17 / 2 + 7) / 8; }

// libFuzzer calls a free function per input, so the printer (a whole sheet of dots) lives in
// one harness made at start-up.
struct Harness {
    PrinterState printer;
    PixelGrid grid;
    Report report;
    std::string lines;
    std::array<std::uint8_t, widestPixelRow()> pixelRow{};
};

Harness* harness = nullptr;

[[noreturn]] void Fail(const char* what, long long a, long long b) {
    std::fprintf(stderr, "printer_stream_fuzzer: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

// No dot beyond the line's last column nor outside the inked rows, and a sample of the
// sheet's pixel rows drawn. The scan is the same for every sheet, so it is kept out of
// coverage tracing, which would otherwise cost more than the interpreter itself.
[[clang::no_sanitize("coverage")]] void CheckSheet(Harness& h) {
    const PaperPage& page = h.printer.page;
    const int columns = h.printer.geometry.lineColumns;
    const int lineWord = columns / 64;
    const std::uint64_t pastLine = columns % 64 == 0 ? ~std::uint64_t{0} : ~((std::uint64_t{1} << (columns % 64)) - 1);
    std::uint64_t outside = 0, beyond = 0;
    for (int row = 0; row < PaperPage::rows; ++row) {
        const std::uint64_t* words = page.dots.data() + static_cast<std::ptrdiff_t>(row) * PaperPage::wordsPerRow;
        if (row < page.firstInkedRow || row > page.lastInkedRow) {
            for (int w = 0; w < PaperPage::wordsPerRow; ++w) outside |= words[w];
            continue;
        }
        if (lineWord < PaperPage::wordsPerRow) beyond |= words[lineWord] & pastLine;
        for (int w = lineWord + 1; w < PaperPage::wordsPerRow; ++w) beyond |= words[w];
    }
    if (beyond != 0) Fail("dot beyond the end of the line", columns, 0);
    if (outside != 0) Fail("dot outside the inked rows", page.firstInkedRow, page.lastInkedRow);
    const int height = h.grid.height;
    if (PixelRowBytes(h.grid) > static_cast<int>(h.pixelRow.size())) Fail("pixel row too wide", h.grid.width, 0);
    const std::span<std::uint8_t> row(h.pixelRow.data(), static_cast<std::size_t>(PixelRowBytes(h.grid)));
    for (int i = 0; i < pixelRowsDrawn; ++i) DrawPixelRow(page, h.grid, i * (height - 1) / (pixelRowsDrawn - 1), row);
}

void Interpret(Harness& h, const std::uint8_t* data, std::size_t size) {
    h.report = Report{};
    h.lines.clear();
    int pages = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const Step step = FeedByte(h.printer, data[i]);
        if (step.notice.kind != NoticeKind::none) AddNotice(h.report, step.notice, h.lines);
        if (step.pageDone) {
            if (h.printer.pageNumber <= pages) Fail("page number went back", h.printer.pageNumber, pages);
            pages = h.printer.pageNumber;
            // A stream of form feeds finishes a sheet a byte; look at its first one only.
            if (pages == 1) CheckSheet(h);
        }
    }
    const StreamEnd end = EndStream(h.printer);
    AddNotice(h.report, end.cut, h.lines);
    CloseReport(h.report, h.lines);
    if (end.lastPage) CheckSheet(h);
    // The list's limit, the end of the stream told always, and the count of the rest.
    const long long told = std::count(h.lines.begin(), h.lines.end(), '\n');
    if (told > Report::listLimit + 2) Fail("report longer than its limit", told, Report::listLimit);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness = new Harness();
    harness->lines.reserve(1 << 12);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Harness& h = *harness;
    const auto family = static_cast<Family>(data[0] % familyCount);
    const int step = std::min(data[0] / familyCount, gridSteps);
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    const Recognition found = RecognizeFamily(stream);
    if (found.found && found.offset >= stream.size()) {
        Fail("start sequence found past the end", static_cast<long long>(found.offset), static_cast<long long>(stream.size()));
    }
    StartPrinter(h.printer, family);
    const FamilyGeometry& geometry = GeometryOf(family);
    h.grid = step == 0 ? FamilyGrid(geometry) : GridAt(geometry, PixelsPerInchOfStep(step));
    Interpret(h, stream.data(), stream.size());
    return 0;
}
