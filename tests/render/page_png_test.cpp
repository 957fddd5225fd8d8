#include "render/page_png.h"

#include <png.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "render/render_report.h"

namespace quilbar::render {
namespace {

bool InkAt(const std::vector<std::uint8_t>& row, int x) { return (row[static_cast<std::size_t>(x / 8)] & (0x80 >> (x % 8))) == 0; }

// The inked pixels of one pixel row as [first, last] runs.
std::vector<std::pair<int, int>> InkRuns(const PaperPage& page, const FamilyGeometry& g, int y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(PixelRowBytes(g)));
    DrawPixelRow(page, g, y, row);
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < SheetPixels(g).width; ++x) {
        if (!InkAt(row, x)) continue;
        if (!runs.empty() && runs.back().second == x - 1) {
            runs.back().second = x;
        } else {
            runs.push_back({x, x});
        }
    }
    return runs;
}

TEST(PagePixels, DotsAreDiscsAtTheirPlaces) {
    struct Case {
        Family family;
        int column, row;   // of the dot
        int y;             // pixel row looked at
        std::vector<std::pair<int, int>> ink;
    };
    using Runs = std::vector<std::pair<int, int>>;
    const Case cases[] = {
        // Epson, 360 per inch: 1/4 inch margin (90), 3 pixels a column, 5 a pin row, centre
        // in the middle of both; the disc is 5 pixels across.
        {Family::epson, 0, 2, 7, Runs{{89, 93}}},
        {Family::epson, 0, 2, 5, Runs{{90, 92}}},
        {Family::epson, 0, 2, 9, Runs{{90, 92}}},
        {Family::epson, 0, 2, 4, Runs{}},
        {Family::epson, 0, 2, 10, Runs{}},
        {Family::epson, 959, 0, 2, Runs{{90 + 959 * 3 - 1, 90 + 959 * 3 + 3}}},
        // Okidata, 360 per inch: 5 pixels a column.
        {Family::okidata, 2, 0, 2, Runs{{90 + 10, 90 + 14}}},
        // Prowriter, 1224 per inch: 9 pixels a column, 17 a pin row, a disc 17 across.
        {Family::prowriter, 1, 0, 8, Runs{{311, 327}}},
        {Family::prowriter, 1, 0, 0, Runs{{317, 321}}},
        {Family::prowriter, 1, 0, 17, Runs{}},
        // An odd row of 1/144 inch falls between pixels: the pixel above takes it.
        {Family::prowriter, 1, 7, 59 + 8, Runs{{311, 327}}},
    };
    auto page = std::make_unique<PaperPage>();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FamilyName(c.family)) + " y " + std::to_string(c.y));
        page->dots.fill(0);
        PlaceDot(*page, c.column, c.row);
        EXPECT_EQ(InkRuns(*page, GeometryOf(c.family), c.y), c.ink);
    }
}

TEST(PagePixels, NeighbouringColumnsOverlapAsPrinterDotsDo) {
    auto page = std::make_unique<PaperPage>();
    PlaceDot(*page, 0, 0);
    PlaceDot(*page, 1, 0);
    EXPECT_EQ(InkRuns(*page, GeometryOf(Family::epson), 2), (std::vector<std::pair<int, int>>{{89, 96}}));
}

// Reads a PNG back as 8-bit grey, with its resolution from the pHYs chunk.
struct ReadBack {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<std::uint8_t> grey;
    png_uint_32 pixelsPerMetre = 0;
};

ReadBack ReadPng(const std::string& path) {
    ReadBack back;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return back;
    image.format = PNG_FORMAT_GRAY;
    back.width = static_cast<int>(image.width);
    back.height = static_cast<int>(image.height);
    back.grey.resize(PNG_IMAGE_SIZE(image));
    back.ok = png_image_finish_read(&image, nullptr, back.grey.data(), 0, nullptr) != 0;

    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t at = bytes.find("pHYs");
    if (at != std::string::npos && at + 8 <= bytes.size()) {
        for (int i = 0; i < 4; ++i) back.pixelsPerMetre = back.pixelsPerMetre << 8 | static_cast<std::uint8_t>(bytes[at + 4 + static_cast<std::size_t>(i)]);
    }
    return back;
}

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("quilbar-render-test-" + std::to_string(::getpid()) + "-" + name)).string();
}

TEST(PagePng, WritesTheSheetAtItsResolution) {
    auto page = std::make_unique<PaperPage>();
    PlaceDot(*page, 0, 2);                              // top left, as an Epson prints it
    PlaceDot(*page, 100, formLengthUnits - 2);          // the form's last pin row
    PlaceDot(*page, 5, formLengthUnits + 2);            // past the form: not on this sheet
    const std::string path = TempPath("sheet.png");
    std::string error;
    ASSERT_TRUE(WritePagePng(*page, GeometryOf(Family::epson), path, error)) << error;
    const ReadBack back = ReadPng(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.width, 3060);    // 8.5 inches at 360 per inch
    EXPECT_EQ(back.height, 3960);   // 11 inches
    EXPECT_EQ(back.pixelsPerMetre, 14173u);
    const auto grey = [&](int x, int y) { return back.grey[static_cast<std::size_t>(y * back.width + x)]; };
    EXPECT_EQ(grey(91, 7), 0);
    EXPECT_EQ(grey(90 + 300 + 1, 3960 - 3), 0);
    EXPECT_EQ(grey(90 + 15 + 1, 2), 255);
    std::size_t inked = 0;
    for (std::uint8_t v : back.grey) inked += v == 0;
    EXPECT_EQ(inked, 2u * 21u);     // two discs of 3 + 5 + 5 + 5 + 3 pixels
}

TEST(PagePng, FailuresAreReportedWithTheReason) {
    auto page = std::make_unique<PaperPage>();
    std::string error;
    EXPECT_FALSE(WritePagePng(*page, GeometryOf(Family::okidata), "/nonexistent-dir/page-1.png", error));
    EXPECT_EQ(error, "No such file or directory");
    if (std::filesystem::exists("/dev/full")) {
        error.clear();
        EXPECT_FALSE(WritePagePng(*page, GeometryOf(Family::okidata), "/dev/full", error));
        EXPECT_EQ(error, "No space left on device");
    }
}

TEST(Report, TellsRunsOnceAndStaysBounded) {
    Report report;
    std::string out;
    const auto unknown = [](std::uint64_t offset, std::uint8_t byte) {
        Notice n;
        n.kind = NoticeKind::unknownByte;
        n.offset = offset;
        n.bytes[0] = byte;
        n.byteCount = 1;
        return n;
    };
    for (std::uint64_t i = 0; i < 10; ++i) AddNotice(report, unknown(5 + i, static_cast<std::uint8_t>(0x41 + i)), out);
    EXPECT_EQ(out, "");   // the run is still open
    AddNotice(report, unknown(20, 0x7F), out);
    EXPECT_EQ(out, "quilbar-render: offset 5: 10 bytes 41 42 43 44 45 46 47 48 ... not understood\n");

    out.clear();
    Notice escape;
    escape.kind = NoticeKind::unknownCommand;
    escape.bytes = {0x1B, 0x5A, 0};
    for (int i = 0; i < 30; ++i) {
        escape.offset = 100 + 2 * static_cast<std::uint64_t>(i);
        AddNotice(report, escape, out);
    }
    Notice cut;
    cut.kind = NoticeKind::cutGraphics;
    cut.offset = 400;
    cut.count = 12;
    AddNotice(report, cut, out);
    CloseReport(report, out);

    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(out.substr(start, end - start));
    }
    // Twenty listed in all (the first run among them), then the end of the stream, which is
    // always told, and the count of the rest.
    ASSERT_EQ(lines.size(), 19u + 1u + 1u);
    EXPECT_EQ(lines[0], "quilbar-render: offset 20: byte 7F not understood");
    EXPECT_EQ(lines[1], "quilbar-render: offset 100: command 1B 5A not understood, both bytes dropped");
    EXPECT_EQ(lines[19], "quilbar-render: offset 400: the stream ends inside the graphics data of this command, 12 bytes short");
    EXPECT_EQ(lines[20], "quilbar-render: 12 more messages not listed; 71 bytes not understood in all");
}

}  // namespace
}  // namespace quilbar::render
