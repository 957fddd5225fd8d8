#include "render/page_png.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "render/render_report.h"
#include "render_test_support.h"

namespace quilbar::render {
namespace {

using testing::ReadBack;
using testing::ReadPng;

using Runs = std::vector<std::pair<int, int>>;

bool InkAt(const std::vector<std::uint8_t>& row, int x) { return (row[static_cast<std::size_t>(x / 8)] & (0x80 >> (x % 8))) == 0; }

// The inked pixels of one pixel row as [first, last] runs.
Runs InkRuns(const PaperPage& page, const PixelGrid& grid, int y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(PixelRowBytes(grid)));
    DrawPixelRow(page, grid, y, row);
    Runs runs;
    for (int x = 0; x < grid.width; ++x) {
        if (!InkAt(row, x)) continue;
        if (!runs.empty() && runs.back().second == x - 1) {
            runs.back().second = x;
        } else {
            runs.push_back({x, x});
        }
    }
    return runs;
}

PixelGrid GridOf(Family family, int pixelsPerInch) {
    return pixelsPerInch == 0 ? FamilyGrid(GeometryOf(family)) : GridAt(GeometryOf(family), pixelsPerInch);
}

TEST(PagePixels, DotsAreDiscsAtTheirPlaces) {
    struct Case {
        Family family;
        int pixelsPerInch;   // 0: the family's own grid
        int column, row;     // of the dot
        int y;               // pixel row looked at
        Runs ink;
    };
    const Case cases[] = {
        // Epson, 360 per inch: 1/4 inch margin (90), 3 pixels a column, 5 a pin row, centre
        // in the middle of both; the disc is 5 pixels across.
        {Family::epson, 0, 0, 2, 7, Runs{{89, 93}}},
        {Family::epson, 0, 0, 2, 5, Runs{{90, 92}}},
        {Family::epson, 0, 0, 2, 9, Runs{{90, 92}}},
        {Family::epson, 0, 0, 2, 4, Runs{}},
        {Family::epson, 0, 0, 2, 10, Runs{}},
        {Family::epson, 0, 959, 0, 2, Runs{{90 + 959 * 3 - 1, 90 + 959 * 3 + 3}}},
        // Okidata, 360 per inch: 5 pixels a column.
        {Family::okidata, 0, 2, 0, 2, Runs{{90 + 10, 90 + 14}}},
        {Family::okidata, 0, 100, 0, 2, Runs{{590, 594}}},
        // Prowriter, 1224 per inch: 9 pixels a column, 17 a pin row, a disc 17 across.
        {Family::prowriter, 0, 1, 0, 8, Runs{{311, 327}}},
        {Family::prowriter, 0, 1, 0, 0, Runs{{317, 321}}},
        {Family::prowriter, 0, 1, 0, 17, Runs{}},
        // An odd row of 1/144 inch falls between pixels: the pixel above takes it...
        {Family::prowriter, 0, 1, 7, 59 + 8, Runs{{311, 327}}},
        {Family::prowriter, 0, 1, 7, 76, Runs{}},
        // ...but at a resolution asked for, the disc (centre 68.0) stands at its true place:
        // its lowest pixel row holds just the centre column's pixel.
        {Family::prowriter, 1224, 1, 7, 76, Runs{{319, 319}}},
        {Family::prowriter, 1224, 1, 7, 59, Runs{{319, 319}}},
        // Okidata 82 on the 92's grid: 360 / 65.29 = 5.51 pixels a column. Column 100 has
        // its centre at 90 + 100.5 x 5.5135 = 644.11; the pixel centres within 2.5 of it.
        {Family::okidata82, 0, 100, 0, 2, Runs{{642, 646}}},
        {Family::okidata82, 0, 100, 0, 0, Runs{{643, 645}}},
        {Family::okidata82, 0, 521, 0, 2, Runs{{2963, 2967}}},
        // 72 per inch, a disc one pixel across: the centre (18.3, 1.5) and the one pixel
        // whose centre lies in it.
        {Family::epson, 72, 0, 2, 1, Runs{{18, 18}}},
        {Family::epson, 72, 0, 2, 0, Runs{}},
        {Family::epson, 72, 0, 2, 2, Runs{}},
        // 10 per inch: the disc covers no pixel centre; the pixel holding its centre
        // (82.46, 109.93) keeps the dot.
        {Family::epson, 10, 959, formLengthUnits - 2, 109, Runs{{82, 82}}},
        // 144 per inch: a disc of radius 1 centred at (36.6, 3.0) takes two pixel centres.
        {Family::epson, 144, 0, 2, 2, Runs{{36, 36}}},
        {Family::epson, 144, 0, 2, 3, Runs{{36, 36}}},
    };
    auto page = std::make_unique<PaperPage>();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FamilyName(c.family)) + " at " + std::to_string(c.pixelsPerInch) + ", y " + std::to_string(c.y));
        ClearPage(*page);
        PlaceDot(*page, c.column, c.row);
        EXPECT_EQ(InkRuns(*page, GridOf(c.family, c.pixelsPerInch), c.y), c.ink);
    }
}

TEST(PagePixels, NeighbouringColumnsOverlapAsPrinterDotsDo) {
    auto page = std::make_unique<PaperPage>();
    PlaceDot(*page, 0, 0);
    PlaceDot(*page, 1, 0);
    EXPECT_EQ(InkRuns(*page, GridOf(Family::epson, 0), 2), (Runs{{89, 96}}));
    // At 72 per inch three columns 1/120 inch apart: the first two share a pixel, the third
    // takes the next, and the line stays unbroken.
    PlaceDot(*page, 2, 0);
    EXPECT_EQ(InkRuns(*page, GridOf(Family::epson, 72), 0), (Runs{{18, 19}}));
}

// Epson and Okidata paper moves in whole pin rows (1/72 inch): on the family's own grid every
// centre falls on a pixel centre, and the picture is that of the true places.
TEST(PagePixels, TheFamilyGridIsTheTruePlacesAtItsResolution) {
    std::mt19937 random(7);
    for (Family family : {Family::epson, Family::okidata}) {
        SCOPED_TRACE(std::string(FamilyName(family)));
        auto page = std::make_unique<PaperPage>();
        const int columns = GeometryOf(family).lineColumns;
        for (int i = 0; i < 4000; ++i) {
            PlaceDot(*page, static_cast<int>(random() % columns), unitsPerPinRow * static_cast<int>(random() % (formLengthUnits / unitsPerPinRow)));
        }
        const PixelGrid own = FamilyGrid(GeometryOf(family));
        const PixelGrid asked = GridAt(GeometryOf(family), own.pixelsPerInch);
        std::vector<std::uint8_t> a(static_cast<std::size_t>(PixelRowBytes(own))), b(a.size());
        for (int y = 0; y < own.height; ++y) {
            DrawPixelRow(*page, own, y, a);
            DrawPixelRow(*page, asked, y, b);
            ASSERT_EQ(a, b) << "pixel row " << y;
        }
    }
}

// The dots that ran past the form's end are drawn at the top of the next sheet, and nothing
// of the sheet before.
TEST(PagePixels, CarriedDotsAreDrawnOnTheNextSheet) {
    auto page = std::make_unique<PaperPage>();
    PlaceDot(*page, 0, 2);
    PlaceDot(*page, 0, formLengthUnits + 2);
    CarryToNextSheet(*page);
    const PixelGrid grid = GridOf(Family::epson, 0);
    EXPECT_EQ(InkRuns(*page, grid, 7), (Runs{{89, 93}}));
    EXPECT_FALSE(PageIsBlank(*page));
    CarryToNextSheet(*page);
    EXPECT_EQ(InkRuns(*page, grid, 7), Runs{});
    EXPECT_TRUE(PageIsBlank(*page));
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
    ASSERT_TRUE(WritePageFile(*page, FamilyGrid(GeometryOf(Family::epson)), path, error)) << error;
    ReadBack back = ReadPng(path);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.width, 3060);    // 8.5 inches at 360 per inch
    EXPECT_EQ(back.height, 3960);   // 11 inches
    EXPECT_EQ(back.pixelsPerMetre, 14173u);
    EXPECT_TRUE(back.Ink(91, 7));
    EXPECT_TRUE(back.Ink(90 + 300 + 1, 3960 - 3));
    EXPECT_FALSE(back.Ink(90 + 15 + 1, 2));
    std::size_t inked = 0;
    for (std::uint8_t v : back.grey) inked += v == 0;
    EXPECT_EQ(inked, 2u * 21u);     // two discs of 3 + 5 + 5 + 5 + 3 pixels

    // Written again over the first, at 72 per inch: the letter-size preview.
    ASSERT_TRUE(WritePageFile(*page, GridAt(GeometryOf(Family::epson), 72), path, error)) << error;
    back = ReadPng(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.width, 612);
    EXPECT_EQ(back.height, 792);
    EXPECT_EQ(back.pixelsPerMetre, 2835u);
    EXPECT_TRUE(back.Ink(18, 1));
}

// The picture's pixel rows as libpng reads them, packed 1 bit a pixel as DrawPixelRow gives
// them; empty when libpng refuses the picture.
struct PngRows {
    int width = 0, height = 0;
    std::vector<std::vector<std::uint8_t>> rows;
};

PngRows ReadPngRows(const std::string& bytes) {
    struct Source {
        const std::string* bytes;
        std::size_t at;
    } source{&bytes, 0};
    PngRows out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep data, std::size_t length) {
        auto* from = static_cast<Source*>(png_get_io_ptr(p));
        if (from->bytes->size() - from->at < length) png_error(p, "short");
        std::memcpy(data, from->bytes->data() + from->at, length);
        from->at += length;
    });
    png_read_info(png, info);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    std::vector<std::uint8_t> row(png_get_rowbytes(png, info));
    for (int y = 0; y < out.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        out.rows.push_back(row);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

std::string PngBytesOf(const PaperPage& page, const PixelGrid& grid) {
    std::FILE* file = std::tmpfile();
    std::string error;
    if (file == nullptr || !WritePagePng(page, grid, file, error)) return {};
    std::string bytes(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return read == bytes.size() ? bytes : std::string();
}

// What a reader of the picture sees is what DrawPixelRow draws, row for row, on every grid and
// for sheets that stress the coding each way: blank, scattered dots, solid ink, lines.
TEST(PagePng, ThePictureReadsBackAsItsPixelRows) {
    std::mt19937 random(3);
    const auto scattered = [&](Family family, int count) {
        auto page = std::make_unique<PaperPage>();
        for (int i = 0; i < count; ++i) {
            PlaceDot(*page, static_cast<int>(random() % static_cast<unsigned>(GeometryOf(family).lineColumns)),
                     static_cast<int>(random() % formLengthUnits));
        }
        return page;
    };
    const auto drawn = [](Family family) {
        auto page = std::make_unique<PaperPage>();
        const int columns = GeometryOf(family).lineColumns;
        for (int row = 300; row < 340; ++row) {
            for (int column = 0; column < columns; ++column) PlaceDot(*page, column, row);   // solid ink
        }
        for (int column = 0; column < columns; column += 3) PlaceDot(*page, column, 700);   // a dotted line
        for (int row = 0; row < formLengthUnits; row += 2) PlaceDot(*page, columns / 2, row);   // a vertical line
        for (int i = 0; i < 400; ++i) PlaceDot(*page, 100 + i, 900 + i);                         // a diagonal
        return page;
    };
    struct Case {
        Family family;
        int pixelsPerInch;   // 0: the family's own grid
        std::unique_ptr<PaperPage> page;
    };
    std::vector<Case> cases;
    // Dots alone at the ends of the line, and at the form's first and last rows.
    const auto lone = [](Family family) {
        auto page = std::make_unique<PaperPage>();
        PlaceDot(*page, GeometryOf(family).lineColumns - 1, 0);
        PlaceDot(*page, 0, 501);
        PlaceDot(*page, GeometryOf(family).lineColumns - 1, formLengthUnits - 1);
        return page;
    };
    for (Family family : {Family::epson, Family::prowriter, Family::okidata82}) {
        cases.push_back({family, 0, std::make_unique<PaperPage>()});
        cases.push_back({family, 0, lone(family)});
        cases.push_back({family, 0, scattered(family, 3000)});
        cases.push_back({family, 0, drawn(family)});
    }
    // Dot rows that repeat a few rows on, and so pixel rows of discs that repeat ones above
    // them: stripes of two patterns in turn, a pattern every third row, then rows of their own.
    const auto striped = [](Family family) {
        auto page = std::make_unique<PaperPage>();
        const int columns = GeometryOf(family).lineColumns;
        for (int row = 200; row < 260; ++row) {
            for (int column = row % 2; column < columns; column += 2 + row % 2) PlaceDot(*page, column, row);
        }
        for (int row = 400; row < 460; row += 3) {
            for (int column = 10; column < columns; column += 5) PlaceDot(*page, column, row);
        }
        for (int row = 460; row < 470; ++row) PlaceDot(*page, row, row);
        return page;
    };
    for (Family family : {Family::epson, Family::prowriter, Family::okidata82}) cases.push_back({family, 0, striped(family)});
    cases.push_back({Family::prowriter, 72, striped(Family::prowriter)});
    cases.push_back({Family::epson, 599, striped(Family::epson)});
    // Dots past the form's end, which the next sheet draws, beside the last row's.
    const auto overhang = [] {
        auto page = std::make_unique<PaperPage>();
        for (int row = formLengthUnits - 3; row < PaperPage::rows; ++row) PlaceDot(*page, 40 + row % 7, row);
        return page;
    };
    cases.push_back({Family::prowriter, 0, overhang()});
    cases.push_back({Family::epson, 150, overhang()});
    // Resolutions whose pixel rows meet the dot rows only after many: 599 rows, 144 dot rows.
    cases.push_back({Family::prowriter, 599, drawn(Family::prowriter)});
    cases.push_back({Family::okidata82, 599, scattered(Family::okidata82, 3000)});
    // A row of 11 bytes, a width not a whole number of bytes, and the widest rows.
    cases.push_back({Family::epson, 10, drawn(Family::epson)});
    cases.push_back({Family::okidata, 11, scattered(Family::okidata, 500)});
    cases.push_back({Family::epson, maxPixelsPerInch, drawn(Family::epson)});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FamilyName(c.family)) + " at " + std::to_string(c.pixelsPerInch));
        const PixelGrid grid = GridOf(c.family, c.pixelsPerInch);
        const PngRows back = ReadPngRows(PngBytesOf(*c.page, grid));
        ASSERT_EQ(back.width, grid.width);
        ASSERT_EQ(back.height, grid.height);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(PixelRowBytes(grid)));
        const auto padMask = static_cast<std::uint8_t>(grid.width % 8 == 0 ? 0xFF : 0xFF << (8 - grid.width % 8));
        for (int y = 0; y < grid.height; ++y) {
            DrawPixelRow(*c.page, grid, y, row);
            std::vector<std::uint8_t> read = back.rows[static_cast<std::size_t>(y)];
            // Bits past the width are no pixels: libpng leaves them as the buffer had them.
            ASSERT_EQ(read.size(), row.size());
            const std::size_t last = row.size() - 1;
            read[last] = static_cast<std::uint8_t>((read[last] & padMask) | (row[last] & ~padMask));
            ASSERT_TRUE(read == row) << "pixel row " << y;
        }
    }
}

TEST(PagePng, FailuresAreReportedWithTheReasonAndLeaveNothingBehind) {
    auto page = std::make_unique<PaperPage>();
    const PixelGrid grid = FamilyGrid(GeometryOf(Family::okidata));
    std::string error;
    EXPECT_FALSE(WritePageFile(*page, grid, "/nonexistent-dir/page-1.png", error));
    EXPECT_EQ(error, "No such file or directory");

    // A directory where the page should go: the picture is made, the rename refused, and the
    // temporary file beside it removed.
    const std::filesystem::path dir = TempPath("dir");
    std::filesystem::create_directories(dir / "page-1.png");
    error.clear();
    EXPECT_FALSE(WritePageFile(*page, grid, (dir / "page-1.png").string(), error));
    EXPECT_EQ(error, "Is a directory");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    std::filesystem::remove_all(dir);
    EXPECT_EQ(left, std::vector<std::string>{"page-1.png"});

    if (std::FILE* full = std::fopen("/dev/full", "wb")) {
        error.clear();
        EXPECT_FALSE(WritePagePng(*page, grid, full, error));
        EXPECT_EQ(error, "No space left on device");
        std::fclose(full);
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
