/*
 * Feeds small hand-built byte streams, one printer family at a time, to the interpreter and
 * compares the dots and notices that come out with expected ones. Most tests go through
 * RenderStream, which gathers the closed sheets in pages, the sheet still open at the end in
 * lastPage, the problems met on the way in notices, and how the stream stopped in end. Dots are
 * {column, row} pairs with rows in 1/144 inch, so neighbouring pins are 2 apart. The random test
 * instead drives the state itself, with StartPrinter first, then FeedByte for each byte, then
 * EndStream. The last two tests check how a family is found from a stream's first bytes or from
 * its name.
 */
#include "render/printer_interpreter.h"

#include <gtest/gtest.h>

#include <random>

#include "render/printer_family.h"
#include "render_test_support.h"

namespace quilbar::render::testing {
namespace {

constexpr int esc = 0x1B;

// One graphics column holding byte, in the family's own framing, after its start sequence.
std::string OneColumn(Family family, int byte) {
    // The framings differ in how the interpreter learns where the columns stop: Epson and IBM give
    // a binary count, low byte first (1, 0 is one column), Prowriter gives four decimal digits,
    // and Okidata has no count but stays in graphics mode until ETX STX.
    switch (family) {
        case Family::epson: return epsonStart + Bytes({esc, 'L', 1, 0, byte});
        case Family::ibm: return ibmStart + Bytes({esc, 'L', 1, 0, byte});
        case Family::prowriter: return prowriterStart + Bytes({esc, 'S', '0', '0', '0', '1', byte});
        case Family::okidata:
        // ETX (3) introduces a command inside Okidata graphics, so a column whose value is 3 has
        // to be sent twice; a single 3 would swallow the byte after it as a command code.
        case Family::okidata82: return okidataStart + (byte == 3 ? Bytes({3, 3}) : Bytes({byte})) + Bytes({3, 2});
    }
    return {};
}

// The bit order is opposite between the families. On Epson and IBM bit n lands on row 2 x (7 - n),
// so 0x40 (bit 6) gives row 2; on Prowriter and Okidata it lands on row 2 x n, so the same 0x40
// gives row 12.
TEST(PrinterInterpreter, EachBitFiresItsPin) {
    struct Case {
        Family family;
        int byte;
        DotSet dots;
    };
    const Case cases[] = {
        {Family::epson, 0x80, {{0, 0}}},    // bit 7: the top pin, which the dump never uses
        {Family::epson, 0x40, {{0, 2}}},
        {Family::epson, 0x01, {{0, 14}}},
        {Family::ibm, 0x41, {{0, 2}, {0, 14}}},
        {Family::prowriter, 0x01, {{0, 0}}},
        {Family::prowriter, 0x40, {{0, 12}}},
        {Family::prowriter, 0x80, {{0, 14}}},  // bit 7: the eighth pin, below the band
        {Family::okidata, 0x01, {{0, 0}}},
        {Family::okidata, 0x40, {{0, 12}}},
        {Family::okidata, 0x03, {{0, 0}, {0, 2}}},
        {Family::okidata82, 0x41, {{0, 0}, {0, 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FamilyName(c.family)) + " byte " + std::to_string(c.byte));
        const Rendered r = RenderStream(c.family, OneColumn(c.family, c.byte) + "\x0C");
        ASSERT_EQ(r.pages.size(), 1u);
        EXPECT_EQ(r.pages[0], c.dots);
        EXPECT_TRUE(r.notices.empty());
        // The form feed was the last byte, so its sheet is closed and no further one has been
        // opened.
        EXPECT_FALSE(r.end.lastPage);
    }
}

// 0x81 sets bits 0 and 7. Bit 0 still prints at row 0, while bit 7 yields a noPin notice that
// carries the offset of the column byte itself.
TEST(PrinterInterpreter, OkidataBitSevenHasNoPin) {
    const Rendered r = RenderStream(Family::okidata, okidataStart + Bytes({0x81, 3, 2, 0x0C}));
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(r.pages[0], (DotSet{{0, 0}}));
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0].kind, NoticeKind::noPin);
    EXPECT_EQ(r.notices[0].offset, 2u);
}

// The second column comes after CR LF, or LF alone: where it lands shows the line spacing the
// start sequence set and whether LF returns the head.
TEST(PrinterInterpreter, LineSpacingAndLineFeed) {
    struct Case {
        const char* what;
        Family family;
        std::string stream;
        std::pair<int, int> second;
    };
    // Both bands fire just the top pin (bit 7 on Epson and IBM, bit 0 on Prowriter), so the row of
    // the second dot is the line spacing itself, with no pin offset to subtract.
    const std::string epsonBand = Bytes({esc, 'L', 1, 0, 0x80});
    const std::string prowriterBand = Bytes({esc, 'S', '0', '0', '0', '1', 0x01});
    // ESC A counts in 1/72 inch, so 7 moves the paper 14 rows; ESC T counts in 1/144 inch, so 14
    // moves 14 rows and 07 moves 7. The 1/6 inch spacing is 24 rows. A column of 1 in the second
    // dot means that LF left the head where the first band ended.
    const Case cases[] = {
        {"Epson, ESC A 7", Family::epson, epsonStart + epsonBand + "\r\n" + epsonBand, {0, 14}},
        {"IBM, ESC A 7 started by ESC 2", Family::ibm, ibmStart + epsonBand + "\r\n" + epsonBand, {0, 14}},
        {"an Epson takes ESC 2 as 1/6 inch", Family::epson, ibmStart + epsonBand + "\r\n" + epsonBand, {0, 24}},
        {"an IBM holds ESC A until ESC 2", Family::ibm, epsonStart + epsonBand + "\r\n" + epsonBand, {0, 24}},
        {"power-on spacing 1/6 inch", Family::epson, epsonBand + "\r\n" + epsonBand, {0, 24}},
        {"Epson LF returns the head", Family::epson, epsonStart + epsonBand + "\n" + epsonBand, {0, 14}},
        {"Prowriter, ESC T 14", Family::prowriter, prowriterStart + prowriterBand + "\r\n" + prowriterBand, {0, 14}},
        {"Prowriter LF keeps the column", Family::prowriter, prowriterStart + prowriterBand + "\n" + prowriterBand, {1, 14}},
        {"Prowriter, ESC T 07", Family::prowriter, Bytes({esc, 'T', '0', '7'}) + prowriterBand + "\r\n" + prowriterBand, {0, 7}},
        {"Okidata graphics line feed", Family::okidata, okidataStart + Bytes({1, 3, 0x0E, 1, 3, 2}), {0, 14}},
        {"Okidata text line feed", Family::okidata, okidataStart + Bytes({1, 3, 2, '\r', '\n', 3, 1, 3, 2}), {0, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rendered r = RenderStream(c.family, c.stream + "\x0C");
        ASSERT_EQ(r.pages.size(), 1u);
        EXPECT_EQ(r.pages[0], (DotSet{{0, 0}, c.second}));
        EXPECT_TRUE(r.notices.empty());
    }
}

TEST(PrinterInterpreter, OkidataGraphicsModeTakesEveryByteAsAColumn) {
    // In graphics mode a form feed byte is a column; ETX STX ends the mode, then it is a form feed.
    const Rendered r = RenderStream(Family::okidata, okidataStart + Bytes({3, 3, 0x0C, 0x05, 3, 0x0E, 0x01, 3, 2, 0x0C}));
    ASSERT_EQ(r.pages.size(), 1u);
    // Column by column: the doubled 3 is bits 0 and 1 (rows 0, 2), 0x0C is bits 2 and 3 (rows 4,
    // 6), 0x05 is bits 0 and 2 (rows 0, 4). ETX 0x0E then returns the head and moves down 14,
    // where 0x01 prints.
    EXPECT_EQ(r.pages[0], (DotSet{{0, 0}, {0, 2}, {1, 4}, {1, 6}, {2, 0}, {2, 4}, {0, 14}}));
    EXPECT_TRUE(r.notices.empty());
    EXPECT_FALSE(r.end.lastPage);
}

TEST(PrinterInterpreter, FormFeedsEndPagesAndAnOpenSheetIsKept) {
    const std::string band = Bytes({esc, 'L', 1, 0, 0x40});
    const Rendered twoPages = RenderStream(Family::epson, epsonStart + band + "\x0C\x0C");
    ASSERT_EQ(twoPages.pages.size(), 2u);
    EXPECT_EQ(twoPages.pages[0], (DotSet{{0, 2}}));
    // A form feed on a sheet with no dots still ends a page, so blank sheets keep their place in
    // the page count.
    EXPECT_TRUE(twoPages.pages[1].empty());
    EXPECT_FALSE(twoPages.end.lastPage);

    // The head goes back to the top left: the next sheet starts where the first did.
    const Rendered open = RenderStream(Family::epson, epsonStart + band + "\r\n\x0C" + band);
    ASSERT_EQ(open.pages.size(), 1u);
    EXPECT_TRUE(open.end.lastPage);
    EXPECT_EQ(open.lastPage, (DotSet{{0, 2}}));
    // An open sheet is not a cut: the stream stopped between commands, with nothing left half
    // read.
    EXPECT_EQ(open.end.cut.kind, NoticeKind::none);
}

TEST(PrinterInterpreter, PaperRunsOnPastTheFormIntoTheNextSheet) {
    // 113 bands of 7/72 inch put the head 2/144 inch above the form's end: the top pin prints
    // on this sheet, the seven below it on the next one.
    std::string stream = epsonStart;
    for (int i = 0; i < 113; ++i) stream += "\r\n";
    stream += Bytes({esc, 'L', 1, 0, 0xFF}) + "\r\n" + Bytes({esc, 'L', 1, 0, 0x40}) + "\x0C";
    const Rendered r = RenderStream(Family::epson, stream);
    ASSERT_EQ(r.pages.size(), 2u);
    // Row 1582 is 113 x 14. The next pin would be at 1584, which is the form length (11 x 144),
    // and so becomes row 0 of the sheet after.
    EXPECT_EQ(r.pages[0], (DotSet{{0, 1582}}));
    // The head went on 12/144 inch into the second sheet, so the next band's second pin is at 14.
    EXPECT_EQ(r.pages[1], (DotSet{{0, 0}, {0, 2}, {0, 4}, {0, 6}, {0, 8}, {0, 10}, {0, 12}, {0, 14}}));
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0].kind, NoticeKind::pastForm);
    EXPECT_EQ(r.notices[0].page, 1);
}

TEST(PrinterInterpreter, GraphicsPastTheLineAreNotPrinted) {
    // The count goes low byte first: 1000 is 232 + 3 x 256. All 1000 columns must be consumed even
    // though some don't fit, or the CR LF behind them would be taken as graphics.
    std::string stream = epsonStart + Bytes({esc, 'L', 1000 % 256, 1000 / 256});
    stream += std::string(1000, '\x40');
    stream += "\r\n" + Bytes({esc, 'L', 1, 0, 0x40}) + "\x0C";
    const Rendered r = RenderStream(Family::epson, stream);
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(r.pages[0].size(), 960u + 1u);   // the 8-inch line holds 960 columns
    EXPECT_EQ(r.pages[0].count({959, 2}), 1u);
    EXPECT_EQ(r.pages[0].count({0, 16}), 1u);
    ASSERT_EQ(r.notices.size(), 1u);   // once for the line, not per byte
    EXPECT_EQ(r.notices[0].kind, NoticeKind::beyondLine);
    // The notice points at the first column that did not fit: past the start sequence, the 4 bytes
    // of ESC L and its count, and the 960 columns that were printed.
    EXPECT_EQ(r.notices[0].offset, epsonStart.size() + 4 + 960);
}

TEST(PrinterInterpreter, DamagedStreamsAreReportedAndDrawingGoesOn) {
    struct Case {
        const char* what;
        Family family;
        std::string stream;
        std::vector<std::pair<NoticeKind, std::uint64_t>> notices;
        NoticeKind cut;
        DotSet dots;       // on the last sheet, open or closed
    };
    const std::string band = Bytes({esc, 'L', 1, 0, 0x40});
    // Each case shows where reading resumes after the damage. In the count digit case the X at
    // offset 3 ends the ESC S command at once, so the 1 behind it is reported as a stray byte at
    // offset 4 and the following ESC S works. An unknown Okidata ETX command drops its two bytes
    // but stays in graphics mode, so the next 1 prints in column 0.
    const Case cases[] = {
        {"unknown escape", Family::epson, Bytes({esc, 'Z'}) + band + "\x0C",
         {{NoticeKind::unknownCommand, 0}}, NoticeKind::none, {{0, 2}}},
        {"text", Family::epson, epsonStart + "AB" + band + "\x0C",
         {{NoticeKind::unknownByte, 6}, {NoticeKind::unknownByte, 7}}, NoticeKind::none, {{0, 2}}},
        {"count digit", Family::prowriter, Bytes({esc, 'S', '0', 'X', 1, esc, 'S', '0', '0', '0', '1', 1, 0x0C}),
         {{NoticeKind::badDigit, 3}, {NoticeKind::unknownByte, 4}}, NoticeKind::none, {{0, 0}}},
        {"Okidata ETX command", Family::okidata, okidataStart + Bytes({3, 7, 1, 3, 2, 0x0C}),
         {{NoticeKind::unknownCommand, 2}}, NoticeKind::none, {{0, 0}}},
        {"cut in a band", Family::epson, epsonStart + Bytes({esc, 'L', 0x60, 3}) + std::string(100, '\x01'),
         {}, NoticeKind::cutGraphics, {}},
        {"cut in an escape", Family::epson, band + Bytes({esc}), {}, NoticeKind::cutCommand, {{0, 2}}},
        {"cut in a count", Family::epson, band + Bytes({esc, 'L', 5}), {}, NoticeKind::cutCommand, {{0, 2}}},
        {"cut in Okidata graphics", Family::okidata, okidataStart + Bytes({1}), {}, NoticeKind::cutGraphicsMode, {{0, 0}}},
        {"cut after Okidata ETX", Family::okidata, okidataStart + Bytes({1, 3}), {}, NoticeKind::cutCommand, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rendered r = RenderStream(c.family, c.stream);
        ASSERT_EQ(r.notices.size(), c.notices.size());
        for (std::size_t i = 0; i < c.notices.size(); ++i) {
            EXPECT_EQ(r.notices[i].kind, c.notices[i].first);
            EXPECT_EQ(r.notices[i].offset, c.notices[i].second);
        }
        EXPECT_EQ(r.end.cut.kind, c.cut);
        if (c.cut == NoticeKind::none) {
            ASSERT_EQ(r.pages.size(), 1u);
            EXPECT_EQ(r.pages.back(), c.dots);
        } else {
            EXPECT_TRUE(r.end.lastPage);
            // Empty dots here mean not compared, rather than a blank sheet: the stream cut in a
            // band leaves 100 columns on its sheet, which the next test checks.
            if (!c.dots.empty()) {
                EXPECT_EQ(r.lastPage, c.dots);
            }
        }
    }
}

TEST(PrinterInterpreter, CutBandKeepsItsColumnsAndTellsWhatIsMissing) {
    const Rendered r = RenderStream(Family::epson, epsonStart + Bytes({esc, 'L', 0x60, 3}) + std::string(100, '\x01'));
    EXPECT_EQ(r.end.cut.kind, NoticeKind::cutGraphics);
    // The count bytes 0x60, 3 announce 96 + 3 x 256 = 864 columns and 100 arrive, so 764 are
    // missing. The offset below is that of the band's ESC, not of the place where the stream
    // stops.
    EXPECT_EQ(r.end.cut.count, 864 - 100);
    EXPECT_EQ(r.end.cut.offset, epsonStart.size());
    EXPECT_EQ(r.lastPage.size(), 100u);
    EXPECT_EQ(r.lastPage.count({99, 14}), 1u);
}

// Random bytes, and random bytes salted with each family's command bytes, must keep the head
// on the sheet and every notice inside the stream.
TEST(PrinterInterpreter, RandomBytesNeverLeaveTheSheet) {
    // The fixed seed makes each run feed the same bytes, so a failure can be repeated.
    std::mt19937 random(20240521);
    const std::string salt = Bytes({0x1B, 0x1B, 'L', 'S', 'A', 'T', '0', '9', 0x03, 0x03, 0x0E, 0x02, 0x0D, 0x0A, 0x0C, 0xFF});
    for (Family family : {Family::epson, Family::ibm, Family::prowriter, Family::okidata, Family::okidata82}) {
        for (bool salted : {false, true}) {
            SCOPED_TRACE(std::string(FamilyName(family)) + (salted ? " salted" : " plain"));
            auto state = std::make_unique<PrinterState>();
            StartPrinter(*state, family);
            const std::uint64_t length = 300000;
            int pages = 0;
            for (std::uint64_t i = 0; i < length; ++i) {
                const auto byte = salted && random() % 2 == 0 ? static_cast<std::uint8_t>(salt[random() % salt.size()])
                                                              : static_cast<std::uint8_t>(random());
                const Step step = FeedByte(*state, byte);
                if (step.notice.kind != NoticeKind::none) {
                    // A notice may point back to the start of a command that began earlier, but
                    // not ahead of the byte just fed.
                    ASSERT_LE(step.notice.offset, i);
                }
                if (step.pageDone) ++pages;
                ASSERT_GE(state->headColumn, 0);
                // The column may equal lineColumns, which is the head standing just past the last
                // printable column of a full line. The row has no such extra value, because
                // reaching the form's end moves the head onto the next sheet.
                ASSERT_LE(state->headColumn, state->geometry.lineColumns);
                ASSERT_GE(state->headRow, 0);
                ASSERT_LT(state->headRow, formLengthUnits);
            }
            EndStream(*state);
            // Without a finished page the run would not have exercised the change from one sheet
            // to the next.
            EXPECT_GT(pages, 0);
            EXPECT_EQ(state->offset, length);
        }
    }
}

TEST(RecognizeFamily, FindsTheFirstStartSequence) {
    struct Case {
        const char* what;
        std::string head;
        bool found;
        Family family;
        std::size_t offset;
    };
    // The IBM start begins with the whole Epson start, so a match on the latter must look at what
    // follows before it names the family. The Epson case ends in ESC L to share even the ESC of
    // ESC 2 and differ in the byte after it.
    const Case cases[] = {
        {"Epson", epsonStart + Bytes({esc, 'L'}), true, Family::epson, 0},
        {"IBM: the Epson start and ESC 2", ibmStart, true, Family::ibm, 0},
        {"Prowriter", prowriterStart, true, Family::prowriter, 0},
        {"Okidata", okidataStart + Bytes({0, 0}), true, Family::okidata, 0},
        {"after junk", "junk" + prowriterStart, true, Family::prowriter, 4},
        {"the earlier of two", "x" + okidataStart + epsonStart, true, Family::okidata, 1},
        {"Epson start cut short", epsonStart.substr(0, 5), false, Family::epson, 0},
        {"nothing", "HELLO", false, Family::epson, 0},
        {"empty", "", false, Family::epson, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.head.data());
        const Recognition r = RecognizeFamily(std::span<const std::uint8_t>(data, c.head.size()));
        EXPECT_EQ(r.found, c.found);
        // In the cases that expect no match, family and offset are fillers and are not compared.
        if (!c.found) continue;
        EXPECT_EQ(r.family, c.family);
        EXPECT_EQ(r.offset, c.offset);
    }
}

TEST(FamilyFromName, KnowsTheFiveNames) {
    for (Family family : {Family::epson, Family::ibm, Family::prowriter, Family::okidata, Family::okidata82}) {
        EXPECT_EQ(FamilyFromName(FamilyName(family)), family);
    }
    // In any case, but whole.
    EXPECT_EQ(FamilyFromName("Epson"), Family::epson);
    EXPECT_EQ(FamilyFromName("IBM"), Family::ibm);
    EXPECT_EQ(FamilyFromName("OkiData82"), Family::okidata82);
    EXPECT_FALSE(FamilyFromName("epso"));
    // okidata8 is longer than one known name and a prefix of another, so it would slip through if
    // either kind of partial match were accepted.
    EXPECT_FALSE(FamilyFromName("okidata8"));
    EXPECT_FALSE(FamilyFromName(""));
}

}  // namespace
}  // namespace quilbar::render::testing
