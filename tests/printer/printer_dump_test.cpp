#include "printer/printer_dump.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quilbar {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct Geometry {
    std::int16_t width, height;
};

Geometry GeometryOf(std::int16_t printerType) {
    return printerType == okidataPrinter ? Geometry{480, 322} : Geometry{432, 357};
}

// One copy's byte stream, captured in memory.
std::string Dump(const RasterImage& image, std::int16_t printerType, int copies = 1) {
    std::string printer, console;
    auto devices = std::make_unique<Devices>();
    OpenMemoryDevices(*devices, printer, console, "");
    for (int n = 0; n < copies; ++n) DumpImage(*devices, image, printerType);
    Flush(*devices, Channel::printer);
    EXPECT_TRUE(console.empty());
    return printer;
}

// What the printer is told, per family and size, taken from its command set.
struct Expected {
    Bytes start, header, bandEnd, end;
    int bands;
    int dataBytes;   // graphics bytes per band, before Okidata's doubling of 3
};

// The command bytes of each printer type in each size, as its manual gives them; the Epson
// and IBM band header is followed by the printed columns, low byte first (0xFF: stands for them).
struct CommandRow {
    std::int16_t printerType;
    bool full;
    Bytes start, header, bandEnd, end;
};
const CommandRow commandRows[] = {
    {epsonPrinter, false, {0x1B, 'U', 0x1E, 0x1B, 'A', 7}, {0x1B, 'L', 0xFF, 0xFF}, {0x0D, 0x0A}, {0x0C}},
    {epsonPrinter, true, {0x1B, 'U', 0x1E, 0x1B, 'A', 7}, {0x1B, 'L', 0xFF, 0xFF}, {0x0D, 0x0A}, {0x0C}},
    {ibmPrinter, false, {0x1B, 'U', 0x1E, 0x1B, 'A', 7, 0x1B, '2'}, {0x1B, 'L', 0xFF, 0xFF}, {0x0D, 0x0A}, {0x0C}},
    {ibmPrinter, true, {0x1B, 'U', 0x1E, 0x1B, 'A', 7, 0x1B, '2'}, {0x1B, 'L', 0xFF, 0xFF}, {0x0D, 0x0A}, {0x0C}},
    {prowriterPrinter, false, {0x1B, 'T', '1', '4', 0x1B, '>', 0x1B, 'Q'}, {0x1B, 'S', '0', '4', '3', '2'},
     {0x0D, 0x0A}, {0x0C}},
    {prowriterPrinter, true, {0x1B, 'T', '1', '4', 0x1B, '>', 0x1B, 'Q'}, {0x1B, 'S', '0', '8', '6', '4'},
     {0x0D, 0x0A}, {0x0C}},
    {okidataPrinter, false, {0x1C, 0x03}, {}, {0x03, 0x0E}, {0x03, 0x02, 0x0C}},
    {okidataPrinter, true, {0x1C, 0x03}, {}, {0x03, 0x0E}, {0x03, 0x02, 0x0C}},
};

// g: the image's geometry when it is not the printer's own.
Expected ExpectedFor(std::int16_t printerType, bool full, Geometry g = {}) {
    if (g.width == 0) g = GeometryOf(printerType);
    // Quarter size: one band per 7 image rows. Full size: each row on two pin rows.
    const int bands = full ? 2 * g.height / 7 : g.height / 7;
    // Okidata full size prints each image column once and quarter size merges column pairs;
    // the others print each image column once in quarter size and twice in full size.
    const bool okidata = printerType == okidataPrinter;
    const int columns = okidata ? (full ? g.width : g.width / 2) : (full ? 2 * g.width : g.width);
    for (const CommandRow& row : commandRows) {
        if (row.printerType != printerType || row.full != full) continue;
        Bytes header = row.header;
        if (header.size() == 4 && header[2] == 0xFF) {
            header[2] = static_cast<std::uint8_t>(columns % 256);
            header[3] = static_cast<std::uint8_t>(columns / 256);
        }
        return {row.start, header, row.bandEnd, row.end, bands, columns};
    }
    ADD_FAILURE() << "no command row for printer type " << printerType;
    return {};
}

// The stream taken apart: the graphics bytes of each band, after checking every command
// byte around them. Okidata data bytes of 3 must come doubled and are read back as one.
struct Decoded {
    std::vector<Bytes> bandData;
};

Decoded Decode(std::string_view stream, std::int16_t printerType, bool full, Geometry g = {}) {
    const Expected want = ExpectedFor(printerType, full, g);
    const bool okidata = printerType == okidataPrinter;
    Decoded decoded;
    std::size_t pos = 0;
    auto take = [&](const Bytes& expected, const char* what) {
        const Bytes got = ToBytes(stream.substr(pos, expected.size()));
        EXPECT_EQ(got, expected) << what << " at byte " << pos;
        pos += expected.size();
    };
    take(want.start, "start of copy");
    for (int band = 0; band < want.bands && pos < stream.size(); ++band) {
        take(want.header, "band header");
        Bytes data;
        while (static_cast<int>(data.size()) < want.dataBytes && pos < stream.size()) {
            const auto byte = static_cast<std::uint8_t>(stream[pos++]);
            EXPECT_LT(byte, 0x80) << "bit 7 set at byte " << pos - 1;
            if (okidata && byte == 3) {
                EXPECT_EQ(static_cast<std::uint8_t>(stream[pos]), 3) << "lone 3 at byte " << pos - 1;
                ++pos;
            }
            data.push_back(byte);
        }
        take(want.bandEnd, "band end");
        decoded.bandData.push_back(data);
    }
    take(want.end, "end of copy");
    EXPECT_EQ(pos, stream.size()) << "bytes after the form feed";
    EXPECT_EQ(static_cast<int>(decoded.bandData.size()), want.bands);
    return decoded;
}

// Whether the paper shows a dot at pin row `row` (from the top of the page) and printed
// column `column`, from the decoded bands: band b prints pin rows 7b .. 7b + 6.
bool PaperDot(const Decoded& d, std::int16_t printerType, int row, int column) {
    const int pin = row % 7;
    const bool epson = printerType == epsonPrinter || printerType == ibmPrinter;
    const int bit = epson ? 6 - pin : pin;   // the Epson top pin is the high bit
    return (d.bandData[static_cast<std::size_t>(row / 7)][static_cast<std::size_t>(column)] >> bit & 1) != 0;
}

// What the paper should show there, from the image: quarter size one pin row per image row
// (Okidata merging two columns into one), full size two pin rows per image row (Epson, IBM
// and Prowriter also two printed columns per image column).
bool ImageDotOnPaper(const RasterImage& image, std::int16_t printerType, bool full, int row, int column) {
    const int y = image.height - 1 - (full ? row / 2 : row);
    if (printerType == okidataPrinter) {
        if (full) return TestDot(image, column, y);
        return TestDot(image, 2 * column, y) || TestDot(image, 2 * column + 1, y);
    }
    return TestDot(image, full ? column / 2 : column, y);
}

struct Format {
    std::int16_t printerType;
    std::int16_t sizeCode;
    const char* name;
    bool full() const { return sizeCode == 4; }
};

const Format formats[] = {
    {epsonPrinter, 8, "Epson quarter"},         {epsonPrinter, 4, "Epson full"},
    {ibmPrinter, 8, "IBM quarter"},             {ibmPrinter, 4, "IBM full"},
    {prowriterPrinter, 8, "Prowriter quarter"}, {prowriterPrinter, 4, "Prowriter full"},
    {okidataPrinter, 8, "Okidata quarter"},     {okidataPrinter, 4, "Okidata full"},
};

class PrinterDumpTest : public testing::Test {
protected:
    void UseFormat(const Format& f) {
        const Geometry g = GeometryOf(f.printerType);
        SetupImage(*image, f.sizeCode, g.width, g.height);
    }
    // The graphics bytes of band `band` (0 = the top band).
    Bytes BandData(const Format& f, int band) {
        return Decode(Dump(*image, f.printerType), f.printerType, f.full())
            .bandData.at(static_cast<std::size_t>(band));
    }

    std::unique_ptr<RasterImage> image = std::make_unique<RasterImage>();
};

TEST_F(PrinterDumpTest, BlankImagePrintsTheWholeStream) {
    struct Case {
        Format format;
        std::size_t length;
    };
    // start + bands x (header + data + band end) + end of copy.
    const Case cases[] = {
        {formats[0], 6 + 51 * (4 + 432 + 2) + 1},
        {formats[1], 6 + 102 * (4 + 864 + 2) + 1},
        {formats[2], 8 + 51 * (4 + 432 + 2) + 1},
        {formats[3], 8 + 102 * (4 + 864 + 2) + 1},
        {formats[4], 8 + 51 * (6 + 432 + 2) + 1},
        {formats[5], 8 + 102 * (6 + 864 + 2) + 1},
        {formats[6], 2 + 46 * (240 + 2) + 3},   // 240 printed columns of merged pairs
        {formats[7], 2 + 92 * (480 + 2) + 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.name);
        UseFormat(c.format);
        const std::string stream = Dump(*image, c.format.printerType);
        EXPECT_EQ(stream.size(), c.length);
        const Decoded d = Decode(stream, c.format.printerType, c.format.full());
        for (const Bytes& data : d.bandData) {
            EXPECT_EQ(data, Bytes(data.size(), 0));
        }
    }
}

// The paper read back from the stream shows exactly the image, for scattered and for dense
// dots: rows, columns, pin weights, both full-size phases and the row they share.
TEST_F(PrinterDumpTest, PaperShowsTheImage) {
    std::mt19937 rng(1983);
    for (const Format& f : formats) {
        for (const unsigned density : {3u, 50u, 97u}) {
            SCOPED_TRACE(testing::Message() << f.name << ", density " << density << "%");
            UseFormat(f);
            for (int y = 0; y < image->height; ++y) {
                for (int x = 0; x < image->width; ++x) {
                    if (rng() % 100 < density) SetDot(*image, x, y);
                }
            }
            const Decoded d = Decode(Dump(*image, f.printerType), f.printerType, f.full());
            const Expected want = ExpectedFor(f.printerType, f.full());
            int wrong = 0;
            for (int row = 0; row < 7 * want.bands; ++row) {
                for (int column = 0; column < want.dataBytes; ++column) {
                    if (PaperDot(d, f.printerType, row, column) !=
                        ImageDotOnPaper(*image, f.printerType, f.full(), row, column)) {
                        if (++wrong <= 5) ADD_FAILURE() << "pin row " << row << ", column " << column;
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST_F(PrinterDumpTest, SingleDots) {
    struct Case {
        Format format;
        int x, y;    // y counted down from the top row: 0 is height - 1
        int band;
        Bytes firstBytes;   // the band's first data bytes
    };
    const Case cases[] = {
        // Top row, phase 0: weight 96 on Epson, 3 on Prowriter, each column sent twice.
        {formats[1], 0, 0, 0, {0x60, 0x60, 0x00}},
        {formats[5], 0, 0, 0, {0x03, 0x03, 0x00}},
        {formats[0], 0, 0, 0, {0x40, 0x00}},
        {formats[4], 0, 0, 0, {0x01, 0x00}},
        // The bottom row of the first full-size band is shared with the second band:
        // its lower pin there, its upper pin on top of the next band.
        {formats[1], 0, 3, 0, {0x01, 0x01, 0x00}},
        {formats[1], 0, 3, 1, {0x40, 0x40, 0x00}},
        {formats[5], 0, 3, 0, {0x40, 0x40, 0x00}},
        {formats[5], 0, 3, 1, {0x01, 0x01, 0x00}},
        {formats[7], 0, 3, 0, {0x40, 0x00}},
        {formats[7], 0, 3, 1, {0x01, 0x00}},
        // Okidata quarter: only the second column of the pair set still prints.
        {formats[6], 1, 0, 0, {0x01, 0x00}},
        {formats[6], 3, 6, 0, {0x00, 0x40, 0x00}},
        // The lowest row prints in the last band.
        {formats[0], 5, 356, 50, {0, 0, 0, 0, 0, 0x01, 0}},
        {formats[1], 2, 356, 101, {0, 0, 0, 0, 0x03, 0x03, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format.name << ", dot (" << c.x << ", top - " << c.y << ")");
        UseFormat(c.format);
        SetDot(*image, c.x, image->height - 1 - c.y);
        const Bytes data = BandData(c.format, c.band);
        EXPECT_EQ(Bytes(data.begin(), data.begin() + static_cast<long>(c.firstBytes.size())), c.firstBytes);
    }
}

// ETX starts an Okidata command, so a graphics byte of 3 goes out as 3, 3: in both sizes,
// also as the last byte of a record. No other printer doubles it.
TEST_F(PrinterDumpTest, OkidataDoublesEveryThree) {
    struct Case {
        Format format;
        std::vector<std::pair<int, int>> dots;   // (x, rows below the top)
        int column;                              // printed column of the byte 3
    };
    const Case cases[] = {
        {formats[7], {{0, 0}}, 0},          // full size: top row, phase 0, pins 0 and 1
        {formats[7], {{59, 0}}, 59},        // the last column of the first record
        {formats[7], {{479, 0}}, 479},      // the last column of the line
        {formats[6], {{0, 0}, {0, 1}}, 0},  // quarter size: pins 0 and 1
        {formats[6], {{118, 0}, {119, 1}}, 59},   // a pair OR'd to 3, last of its record
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format.name << ", column " << c.column);
        UseFormat(c.format);
        for (const auto& [x, down] : c.dots) SetDot(*image, x, image->height - 1 - down);
        const std::string stream = Dump(*image, c.format.printerType);
        const Expected want = ExpectedFor(c.format.printerType, c.format.full());
        // One byte more than the blank stream (start + bands x (data + band end) + end).
        EXPECT_EQ(stream.size(), 2 + want.bands * (want.dataBytes + 2) + 3 + 1u);
        // The first band has no header: its data follows the start sequence.
        const std::size_t at = want.start.size() + static_cast<std::size_t>(c.column);
        const char after = c.column + 1 < want.dataBytes ? '\0' : '\x03';   // next column or band end
        EXPECT_EQ(stream.substr(at, 3), std::string("\x03\x03", 2) + after);
        const Decoded d = Decode(stream, c.format.printerType, c.format.full());
        EXPECT_EQ(d.bandData[0][static_cast<std::size_t>(c.column)], 3);
    }

    struct Single {
        Format format;
        std::vector<int> rowsDown;   // set in column 0, counted from the top row
        Bytes firstBytes;
    };
    const Single singles[] = {
        {formats[0], {5, 6}, {0x03, 0x00}},
        {formats[4], {0, 1}, {0x03, 0x00}},
        {formats[5], {0}, {0x03, 0x03, 0x00}},   // the column sent twice, not the 3 doubled
    };
    for (const auto& c : singles) {
        SCOPED_TRACE(c.format.name);
        UseFormat(c.format);
        for (int down : c.rowsDown) SetDot(*image, 0, image->height - 1 - down);
        const std::string stream = Dump(*image, c.format.printerType);
        const Expected want = ExpectedFor(c.format.printerType, c.format.full());
        EXPECT_EQ(stream.size(), want.start.size() +
                                     want.bands * (want.header.size() + want.dataBytes + 2) + 1);
        const std::size_t at = want.start.size() + want.header.size();
        EXPECT_EQ(ToBytes(stream.substr(at, c.firstBytes.size())), c.firstBytes);
    }
}

TEST_F(PrinterDumpTest, OkidataLineOfThreesFillsItsRecords) {
    // Every column byte 3: each full-size record of 60 columns grows to 120 bytes, the most
    // a record ever holds.
    UseFormat(formats[7]);
    for (int x = 0; x < image->width; ++x) SetDot(*image, x, image->height - 1);
    const std::string stream = Dump(*image, okidataPrinter);
    EXPECT_EQ(stream.size(), 2 + 92 * (480 + 2) + 3 + 480u);
    EXPECT_EQ(stream.substr(2, 960), std::string(960, '\x03'));
    const Decoded d = Decode(stream, okidataPrinter, true);
    EXPECT_EQ(d.bandData[0], Bytes(480, 3));
}

// A wider image than the program's own geometries needs longer records than the buffer
// holds; the line still goes out whole and in order.
TEST_F(PrinterDumpTest, LineWiderThanARecordGoesOutWhole) {
    const Geometry wide{560, 273};   // 4 records of 140 columns in quarter size
    SetupImage(*image, 8, wide.width, wide.height);
    std::mt19937 rng(42);
    for (int n = 0; n < 20000; ++n) {
        SetDot(*image, static_cast<int>(rng() % 560), static_cast<int>(rng() % 273));
    }
    const std::string stream = Dump(*image, epsonPrinter);
    EXPECT_EQ(stream.size(), 6 + 39 * (4 + 560 + 2) + 1u);
    EXPECT_EQ(ToBytes(stream.substr(6, 4)), (Bytes{0x1B, 'L', 0x30, 0x02}));
    const Decoded d = Decode(stream, epsonPrinter, false, wide);
    for (int row = 0; row < wide.height; ++row) {
        for (int x = 0; x < wide.width; ++x) {
            ASSERT_EQ(PaperDot(d, epsonPrinter, row, x), TestDot(*image, x, wide.height - 1 - row))
                << "pin row " << row << ", column " << x;
        }
    }
}

TEST_F(PrinterDumpTest, CopiesAreIdentical) {
    std::mt19937 rng(728);
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        UseFormat(f);
        for (int n = 0; n < 3000; ++n) {
            SetDot(*image, static_cast<int>(rng() % static_cast<unsigned>(image->width)),
                   static_cast<int>(rng() % static_cast<unsigned>(image->height)));
        }
        const std::string one = Dump(*image, f.printerType);
        EXPECT_EQ(Dump(*image, f.printerType, 3), one + one + one);
    }
}

TEST_F(PrinterDumpTest, IbmIsEpsonWithLineSpacingCommand) {
    for (const std::int16_t sizeCode : {std::int16_t{8}, std::int16_t{4}}) {
        UseFormat({ibmPrinter, sizeCode, ""});
        SetDot(*image, 17, 300);
        SetDot(*image, 400, 2);
        std::string ibm = Dump(*image, ibmPrinter);
        ASSERT_EQ(ibm.substr(6, 2), "\x1B\x32");
        ibm.erase(6, 2);
        EXPECT_EQ(ibm, Dump(*image, epsonPrinter));
    }
}

// A stop asked for while a dump is under way: the band it is in gets all its columns, the rest
// of them blank, and its line end; an Okidata leaves graphics mode; then nothing more comes.
TEST_F(PrinterDumpTest, AStopEndsTheBandInProgressAndLeavesGraphics) {
    for (const Format& f : formats) {
        UseFormat(f);
        for (int x = 0; x < image->width; ++x) SetDot(*image, x, image->height - 1);   // the top band is not blank
        std::string printer, console;
        auto devices = std::make_unique<Devices>();
        OpenMemoryDevices(*devices, printer, console, "");
        PrintStop stop;
        stop.signal = SIGTERM;
        devices->printer.stop = &stop;
        try {
            DumpImage(*devices, *image, f.printerType);
            ADD_FAILURE() << f.name << ": the dump went on";
        } catch (const PrintStopped& stopped) {
            EXPECT_EQ(stopped.signal, SIGTERM) << f.name;
        }
        const Expected want = ExpectedFor(f.printerType, f.full());
        Bytes expected = want.start;
        expected.insert(expected.end(), want.header.begin(), want.header.end());
        expected.insert(expected.end(), static_cast<std::size_t>(want.dataBytes), 0);
        expected.insert(expected.end(), want.bandEnd.begin(), want.bandEnd.end());
        if (f.printerType == okidataPrinter) expected.insert(expected.end(), {0x03, 0x02});
        EXPECT_EQ(ToBytes(printer), expected) << f.name;
    }
}

}  // namespace
}  // namespace quilbar
