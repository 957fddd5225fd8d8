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
#include <vector>

#include <zlib.h>

#include "render/page_png.h"
#include "render/paper_page.h"
#include "render/printer_family.h"
#include "render/printer_interpreter.h"
#include "render/render_report.h"

namespace {

using namespace quilbar::render;

// A picture is cut to the top rows of at most this many bytes, so that one at the finest
// grid still codes quickly under the sanitizers.
constexpr std::size_t pictureBytes = std::size_t{1} << 19;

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
    std::vector<std::uint8_t> idat;
    std::vector<std::uint8_t> pixels;   // the picture inflated: each row its filter byte, then pixels
};

Harness* harness = nullptr;

[[noreturn]] void Fail(const char* what, long long a, long long b) {
    std::fprintf(stderr, "printer_stream_fuzzer: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

std::uint32_t BigEndian(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// The sheet written as a PNG, cut to pictureBytes, and read back: its chunks' IDAT inflated
// and each row, unfiltered, the same as DrawPixelRow draws it. The coder's coverage counts;
// the reading back is the same for every picture and is left out of it.
[[clang::no_sanitize("coverage")]] void CheckPicture(Harness& h) {
    PixelGrid grid = h.grid;
    const auto rowBytes = static_cast<std::size_t>(PixelRowBytes(grid));
    grid.height = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(grid.height), pictureBytes / rowBytes));
    char* written = nullptr;
    std::size_t length = 0;
    std::FILE* file = open_memstream(&written, &length);
    if (file == nullptr) Fail("no memory stream", 0, 0);
    std::string error;
    const bool ok = WritePagePng(h.printer.page, grid, file, error);
    std::fclose(file);
    const std::span<const std::uint8_t> png(reinterpret_cast<const std::uint8_t*>(written), length);
    if (!ok) Fail("picture not written", static_cast<long long>(length), 0);
    h.idat.clear();
    std::size_t at = 8;
    bool ended = false;
    while (at + 12 <= png.size() && !ended) {
        const std::uint32_t chunk = BigEndian(&png[at]);
        if (chunk > png.size() - at - 12) Fail("chunk past the end", static_cast<long long>(at), chunk);
        const std::uint8_t* type = &png[at + 4];
        const std::uint8_t* body = &png[at + 8];
        if (std::equal(type, type + 4, "IHDR") &&
            (BigEndian(body) != static_cast<std::uint32_t>(grid.width) || BigEndian(body + 4) != static_cast<std::uint32_t>(grid.height))) {
            Fail("header's size not the grid's", BigEndian(body), BigEndian(body + 4));
        }
        if (std::equal(type, type + 4, "IDAT")) h.idat.insert(h.idat.end(), body, body + chunk);
        ended = std::equal(type, type + 4, "IEND");
        at += 12 + chunk;
    }
    std::free(written);
    if (!ended) Fail("no IEND", static_cast<long long>(at), 0);

    const std::size_t stride = rowBytes + 1;
    h.pixels.assign(stride * static_cast<std::size_t>(grid.height) + 1, 0);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) Fail("inflateInit", 0, 0);
    z.next_in = h.idat.data();
    z.avail_in = static_cast<uInt>(h.idat.size());
    z.next_out = h.pixels.data();
    z.avail_out = static_cast<uInt>(h.pixels.size());
    const int status = inflate(&z, Z_FINISH);
    const std::size_t inflated = h.pixels.size() - z.avail_out;
    const uInt unread = z.avail_in;
    inflateEnd(&z);
    if (status != Z_STREAM_END) Fail("IDAT does not inflate", status, static_cast<long long>(inflated));
    if (inflated != h.pixels.size() - 1) Fail("IDAT's length", static_cast<long long>(inflated), static_cast<long long>(h.pixels.size() - 1));
    if (unread != 0) Fail("bytes after the IDAT's stream", unread, 0);

    const std::span<std::uint8_t> drawn(h.pixelRow.data(), rowBytes);
    for (int y = 0; y < grid.height; ++y) {
        std::uint8_t* line = h.pixels.data() + static_cast<std::size_t>(y) * stride;
        const std::uint8_t* above = y > 0 ? line - stride + 1 : nullptr;
        if (line[0] == 2) {
            for (std::size_t i = 1; i < stride; ++i) line[i] = static_cast<std::uint8_t>(line[i] + (above != nullptr ? above[i - 1] : 0));
        } else if (line[0] != 0) {
            Fail("row filter neither None nor Up", y, line[0]);
        }
        DrawPixelRow(h.printer.page, grid, y, drawn);
        if (!std::equal(drawn.begin(), drawn.end(), line + 1)) Fail("picture row not as drawn", y, grid.pixelsPerInch);
        if (!PixelRowMayHaveInk(h.printer.page, grid, y) && std::any_of(drawn.begin(), drawn.end(), [](std::uint8_t b) { return b != 0xFF; })) {
            Fail("ink on a row said to have none", y, grid.pixelsPerInch);
        }
    }
}

// No dot beyond the line's last column nor outside the inked rows, and the sheet's picture.
// The scan is the same for every sheet, so it is kept out of coverage tracing, which would
// otherwise cost more than the interpreter itself.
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
    if (PixelRowBytes(h.grid) > static_cast<int>(h.pixelRow.size())) Fail("pixel row too wide", h.grid.width, 0);
    CheckPicture(h);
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
