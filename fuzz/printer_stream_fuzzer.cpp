// Fuzz target: arbitrary bytes as a printer stream for the paper preview, interpreted by the
// printer of every family, with the notices gathered into the report and pixel rows of the
// sheets drawn into memory (no picture is written).
//
// Besides the sanitizers, the target checks what must hold whatever the stream says: no dot
// lies beyond the family's line, and the page count only grows, and the report stays within its limit of lines.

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

constexpr std::array<Family, 4> families = {Family::epson, Family::ibm, Family::prowriter, Family::okidata};
constexpr int pixelRowsDrawn = 16;

constexpr int widestPixelRow() {
    int widest = 0;
    for (const FamilyGeometry& g : familyGeometry) widest = std::max(widest, PixelRowBytes(g));
    return widest;
}

// libFuzzer calls a free function per input, so the printer (a whole sheet of dots) lives in
// one harness made at start-up.
struct Harness {
    PrinterState printer;
    Report report;
    std::string lines;
    std::array<std::uint8_t, widestPixelRow()> pixelRow{};
};

Harness* harness = nullptr;

[[noreturn]] void Fail(const char* what, long long a, long long b) {
    std::fprintf(stderr, "printer_stream_fuzzer: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

// No dot beyond the line's last column, and a sample of the sheet's pixel rows drawn.
void CheckSheet(Harness& h) {
    const PaperPage& page = h.printer.page;
    const int columns = h.printer.geometry.lineColumns;
    for (int row = 0; row < PaperPage::rows; ++row) {
        for (int w = columns / 64; w < PaperPage::wordsPerRow; ++w) {
            std::uint64_t word = page.dots[static_cast<std::size_t>(row * PaperPage::wordsPerRow + w)];
            if (w == columns / 64 && columns % 64 != 0) word &= ~((std::uint64_t{1} << (columns % 64)) - 1);
            if (word != 0) Fail("dot beyond the end of the line", row, w);
        }
    }
    const FamilyGeometry& g = h.printer.geometry;
    const int height = SheetPixels(g).height;
    const std::span<std::uint8_t> row(h.pixelRow.data(), static_cast<std::size_t>(PixelRowBytes(g)));
    for (int i = 0; i < pixelRowsDrawn; ++i) DrawPixelRow(page, g, i * (height - 1) / (pixelRowsDrawn - 1), row);
}

void Interpret(Harness& h, Family family, const std::uint8_t* data, std::size_t size) {
    StartPrinter(h.printer, family);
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
    Harness& h = *harness;
    const Recognition found = RecognizeFamily(std::span<const std::uint8_t>(data, size));
    if (found.found && found.offset >= size) Fail("start sequence found past the end", static_cast<long long>(found.offset), static_cast<long long>(size));
    for (Family family : families) Interpret(h, family, data, size);
    return 0;
}
