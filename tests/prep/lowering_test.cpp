/*
 * Holds the HP-GL converter to known results on small inputs: the converted text, its line breaks
 * included, and the notices on what was dropped, cut off or fitted. Four tests walk a table of
 * rows, hand each input to ConvertText in one call and use EXPECT macros, so that a failing row
 * does not hide the ones after it. The tests on pieces drive a Converter themselves in a fixed
 * order: StartConversion with the settings, ConvertBytes for each piece, FinishConversion, and
 * only then are text, notices, counts and spool read. They compare runs with one another, not with
 * text written by hand.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include "prep/hpgl_converter.h"
#include "prep/token_spool.h"

namespace quilbar::prep {
namespace {

// The converted text: its lines joined with CR LF, each line ended by one.
std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// What spool recorded, all of it.
std::string SpoolBytes(TokenSpool& spool) {
    // The flush has to come first: the loop below reads from the file descriptor, where records
    // still held in memory would be missing.
    FlushSpool(spool);
    std::string bytes;
    char block[4096];
    // pread takes its offset from at and leaves the descriptor's own position alone, so reading
    // does not disturb where the spool would write next. A short read only moves at by what came.
    // The loop ends at the end of the file, where n is 0, and also on an error, where n is
    // negative.
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(spool.fd, block, sizeof block, at);
        if (n <= 0) break;
        bytes.append(block, static_cast<std::size_t>(n));
        at += n;
    }
    return bytes;
}

// What converting input handed over in pieces of piece bytes gives: the text, the notices,
// the instructions read (times 1000, plus the unknown ones) and, with a spool, its records.
struct PiecesConverted {
    // spooled stays empty in a run without a spool, so it is only worth comparing between two runs
    // that had one.
    std::string text, notices, spooled;
    // Both counts in one number, so that one comparison covers them: 12 instructions read, 3 of
    // them unknown, give 12003. The two stay apart as long as fewer than 1000 are unknown.
    long long instructions = 0;
};

// Feeds one Converter with successive slices of input; substr shortens the last slice to what is
// left. piece must be above 0, or the loop would stay at the same place for ever. The settings
// point at out.text and at the local spool, so both have to live until FinishConversion has
// returned, and the notices, the counts and the spool are taken after that call because the end of
// the input can still add to them.
PiecesConverted ConvertInPieces(const std::string& input, std::size_t piece, bool spooling) {
    auto c = std::make_unique<Converter>();
    PiecesConverted out;
    TokenSpool spool;
    ConvertSettings settings;
    settings.text = &out.text;
    if (spooling && OpenSpool(spool)) settings.spool = &spool;
    StartConversion(*c, settings);
    for (std::size_t at = 0; at < input.size(); at += piece) ConvertBytes(*c, std::string_view(input).substr(at, piece));
    FinishConversion(*c);
    out.notices = ConversionNotices(*c);
    out.instructions = c->instructionsRead * 1000 + c->unknownInstructions;
    if (spooling) out.spooled = SpoolBytes(spool);
    return out;
}

// One row of a table: the input, and the exact text it must give with its line ends. The strings
// are std::string so that rows can be put together from pieces, such as 76 times the same letter.
// fit comes last with a default, so only the rows that want --fit name it.
struct Case {
    const char* what;
    std::string input;
    std::string expected;
    bool fit = false;
};

// Default labels on the plot area: a character is 16.83 plotter units per glyph unit
// across and 18.03 up, and one character steps 150.46 units along the writing direction.
TEST(Lowering, EachConstructGivesItsText) {
    using namespace std::string_literals;
    // Some of the numbers, on the default P1-P2 of 10300 x 7650. SC type 1 with 100 user units
    // each way takes the smaller scale, 7650 / 100 = 76.5, and halves the spare width: (10300 -
    // 7650) / 2 = 1325, hence 1325 to 8975. The P1-P2 diagonal is 12830.1, so LT2,10 repeats every
    // 1283 units and draws half of that: 0 to 642, then 1283 to 1925, and 2000 falls into a gap.
    // XT with TL1,1 reaches 76.5 units each way from 1000, and 1076.5 and 923.5 are both rounded
    // up.
    const Case cases[] = {
        {"plain absolute lines", "IN;SP1;PU100,100;PD200,200,300,300;", Lines({"PU100,100;PD200,200,300,300;EN;"})},
        {"coordinates of every length, up to the far corner", "PA5,5;PD9,10,99,100,999,1000,9999,7650,10000,7649,10300,0,0,7650;",
         Lines({"PU5,5;PD9,10,99,100,999,1000,9999,7650,10000,7649,10300,0,0,7650;EN;"})},
        {"PR makes the pairs relative, also for PU and PD after it",
         "IN;PA100,100;PR;PD50,0,0,50;PU100,0;PD0,-50;", Lines({"PU100,100;PD150,100,150,150;PU250,150;PD250,100;EN;"})},
        {"instructions without ';' and blanks as separators", "SP1PA 100 100PD 200 200PU300 300PD400,400",
         Lines({"PU100,100;PD200,200;PU300,300;PD400,400;EN;"})},
        {"a sign starts the next number", "PA100,100;PD;PR100-50;", Lines({"PU100,100;PD200,50;EN;"})},
        {"lower-case mnemonics and exponents", "in;pa1e2,1E2;pd2.0e+2,200;", Lines({"PU100,100;PD200,200;EN;"})},
        {"PA after PR is absolute again", "PR;PA100,100;PD200,100;", Lines({"PU100,100;PD200,100;EN;"})},
        {"CI: chords from angle 0, the pen back at the centre, up", "PA1000,1000;CI100,90;PD1000,1050;",
         Lines({"PU1100,1000;PD1000,1100,900,1000,1000,900,1100,1000;PU1000,1000;PD1000,1050;EN;"})},
        {"AA with its chord angle, drawn with the pen as it is", "PA1000,1000;PD;AA1000,1100,90,45;",
         Lines({"PU1000,1000;PD1071,1029,1100,1100;EN;"})},
        {"AR takes the centre relative", "PA1000,1000;PD;AR0,100,90,45;", Lines({"PU1000,1000;PD1071,1029,1100,1100;EN;"})},
        {"AT through three points", "PA1000,1000;PD;AT1100,1100,1000,1200,90;", Lines({"PU1000,1000;PD1100,1100,1000,1200;EN;"})},
        {"EA outlines the rectangle and returns", "PA100,100;EA300,200;", Lines({"PU100,100;PD300,100,300,200,100,200,100,100;EN;"})},
        {"RR: the fill becomes its outline", "PA100,100;RR200,100;", Lines({"PU100,100;PD300,100,300,200,100,200,100,100;EN;"})},
        {"EW: radius, arc and radius", "PA1000,1000;EW100,0,90,90;", Lines({"PU1000,1000;PD1100,1000,1000,1100,1000,1000;EN;"})},
        {"PE in 8-bit mode: pen-up absolute move, then relative", "PE<=G\xC2G\xC2""c\xC0\xBF;"s,
         Lines({"PU100,100;PD150,100;EN;"})},
        {"PE in 7-bit mode", "PE7<=GeGeCb_;", Lines({"PU100,100;PD150,100;EN;"})},
        {"PE with one fractional bit and a negative number", "PE>\xC1<=O\xC5O\xC5""c\xC0\xC4;"s,
         Lines({"PU100,100;PD125,99;EN;"})},
        {"PE data over several lines, ignoring blanks", "PE<=G\r\n\xC2 G\xC2\nc\xC0\xBF;"s, Lines({"PU100,100;PD150,100;EN;"})},
        {"IP and SC put user units on P1-P2", "IN;IP1000,1000,2000,2000;SC0,10,0,10;PA5,5;PD10,10;",
         Lines({"PU1500,1500;PD2000,2000;EN;"})},
        {"SC with the origin in the middle", "IN;SC-10,10,-10,10;PA0,0;PD10,10;", Lines({"PU5150,3825;PD10300,7650;EN;"})},
        {"SC; is scaling off", "IN;SC0,10,0,10;SC;PA100,100;PD200,200;", Lines({"PU100,100;PD200,200;EN;"})},
        {"SC type 1 keeps units square, centred", "IN;SC0,100,0,100,1;PA0,0;PD100,100;", Lines({"PU1325,0;PD8975,7650;EN;"})},
        {"SC type 2 gives plotter units per user unit", "IN;SC0,2,0,3,2;PA0,0;PD100,100;", Lines({"PU0,0;PD200,300;EN;"})},
        {"IP with two numbers moves P2 along", "IN;IP100,100,1100,1100;IP2000,2000;SC0,1,0,1;PA1,1;PD0,0;",
         Lines({"PU3000,3000;PD2000,2000;EN;"})},
        {"IN resets the scaling", "SC0,10,0,10;IN;PA100,100;PD200,200;", Lines({"PU100,100;PD200,200;EN;"})},
        {"DF ends scaling but keeps P1-P2", "IP0,0,1000,1000;SC0,10,0,10;DF;SC0,10,0,10;PA10,10;PD5,5;",
         Lines({"PU1000,1000;PD500,500;EN;"})},
        {"IN resets P1-P2 too", "IP0,0,1000,1000;IN;SC0,10,0,10;PA10,10;PD5,5;", Lines({"PU10300,7650;PD5150,3825;EN;"})},
        {"LT: dashes of 50 per cent of 10 per cent of the P1-P2 diagonal", "LT2,10;PA0,0;PD2000,0;",
         Lines({"PU0,0;PD642,0;PU1283,0;PD1925,0;EN;"})},
        {"LT; is solid again", "LT2,10;LT;PA0,0;PD2000,0;", Lines({"PU0,0;PD2000,0;EN;"})},
        {"a segment leaving the plot area is cut at its edge", "PA-1000,1000;PD1000,1000,1000,-1000;",
         Lines({"PU0,1000;PD1000,1000,1000,0;EN;"})},
        {"the pen is lifted while outside", "PA5000,5000;PD12000,5000,12000,6000,5000,6000;",
         Lines({"PU5000,5000;PD10300,5000;PU10300,6000;PD5000,6000;EN;"})},
        {"IW clips too", "IW0,0,500,500;PA100,100;PD1000,1000;", Lines({"PU100,100;PD500,500;EN;"})},
        {"a polygon closed with the pen down", "PA100,100;PM0;PD200,100,200,200;PM2;EP;",
         Lines({"PU100,100;PD200,100,200,200,100,100;EN;"})},
        {"EP leaves out a closing edge made with the pen up", "PA100,100;PM0;PD200,100,200,200;PU;PM2;EP;",
         Lines({"PU100,100;PD200,100,200,200;EN;"})},
        {"FP's outline has it", "PA100,100;PM0;PD200,100,200,200;PU;PM2;FP;",
         Lines({"PU100,100;PD200,100,200,200,100,100;EN;"})},
        {"a zero-length line is a dot", "PA100,100;PD;PA100,100;", Lines({"PU100,100;PD100,100;EN;"})},
        {"XT draws the tick and returns", "PA1000,1000;TL1,1;XT;", Lines({"PU1000,1077;PD1000,924;EN;"})},
        {"EN ends the plot", "PA100,100;PD200,200;EN;PD300,300;", Lines({"PU100,100;PD200,200;EN;"})},
        {"a label ended by ETX without ';'", "PA100,100;LBHI\x03PA200,200;LBX\x03",
         Lines({"PU100,100;LBHI\x03;PU200,200;LBX\x03;EN;"})},
        {"DT: another terminator; ';' in the text is text", "DT#;PA100,100;LBA;B#PU;PA200,200;LBC#",
         Lines({"PU100,100;LBA;B\x03;PU200,200;LBC\x03;EN;"})},
        {"DT with mode 0 draws the terminator", "DT#,0;PA100,100;LBAB#", Lines({"PU100,100;LBAB#\x03;EN;"})},
        {"DT; brings ETX back", "DT#;DT;PA100,100;LBA#B\x03", Lines({"PU100,100;LBA#B\x03;EN;"})},
        {"IN brings ETX back", "DT#;IN;PA100,100;LBA#B\x03", Lines({"PU100,100;LBA#B\x03;EN;"})},
        {"a label goes on from where the one before ended", "PA100,100;LBAB\x03LBC\x03",
         Lines({"PU100,100;LBAB\x03;CP1.9978,0;LBC\x03;EN;"})},
        {"CP in the file moves the next label", "PA100,100;CP2,0;LBA\x03", Lines({"PU401,100;LBA\x03;EN;"})},
        {"CR LF inside a label starts a new line below", "PA1000,1000;LBAB\r\nC\x03",
         Lines({"PU1000,1000;LBAB\x03;CP0,-1;LBC\x03;EN;"})},
        {"a line drawn after a label starts at the label's end", "PA100,100;LBHi\x03PD;PR100,0;",
         Lines({"PU100,100;LBHi\x03;PU401,100;PD501,100;EN;"})},
        {"label settings are written when a label needs them, SR as it is",
         "SI0.2,0.3;DI0,1;SL0.5;SR1,2;DI;PA100,100;LBA\x03", Lines({"SR1,2;SL0.5;PU100,100;LBA\x03;EN;"})},
        {"DI, DR and SL, and their start values brought back",
         "DR0,1;SI0.2,0.3;SL0.5;PA1000,1000;LBA\x03IN;PA200,200;LBB\x03",
         Lines({"SI0.2,0.3;DI0,1000;SL0.5;PU1000,1000;LBA\x03;SI0.256598,0.366569;DI1,0;SL0;",
                "PU200,200;LBB\x03;EN;"})},
        {"DR is per cent of P1-P2", "DR1,1;PA100,100;LBA\x03", Lines({"DI1000,742.718;PU100,100;LBA\x03;EN;"})},
        {"DR against a P1-P2 too wide to measure is the start direction, never DI-nan",
         "IR1e75,9,1e15,0;DR;PA100,100;LBA\x03", Lines({"PU100,100;LBA\x03;EN;"})},
        {"SR against a smaller P1-P2 becomes SI", "IP0,0,5150,3825;SR1,2;PA100,100;LBA\x03",
         Lines({"SI0.128582,0.191;PU100,100;LBA\x03;EN;"})},
        {"LO5 centres the label on the pen", "PA5000,5000;LO5;LBAB\x03", Lines({"PU4874,4928;LBAB\x03;EN;"})},
        {"characters beyond the plot area are left out", "PA10000,100;LBABC\x03", Lines({"PU10000,100;LBAB\x03;EN;"})},
        {"SM draws its symbol centred on each point", "SM*;PA1000,1000;", Lines({"PU950,928;LB*\x03;EN;"})},
        {"SM with a control character draws nothing: written, a Ctrl-Z would end QUILBAR's file",
         "SM\x1APA500,600;PD700,800;SM\x01PU900,900;", Lines({"PU500,600;PD700,800;EN;"})},
        {"control characters in a label are left out, DEL kept: the stroke font has a glyph for it",
         "PA100,100;LBA\x1A\x01\x7F" "B\x03", Lines({"PU100,100;LBA\x7F" "B\x03;EN;"})},
        {"a label longer than a line holds is cut and placed on with CP",
         "SI0.1,0.1;PA100,100;LB" + std::string(76, 'A') + std::string(24, 'B') + "\x03",
         Lines({"SI0.1,0.1;PU100,100;", "LB" + std::string(76, 'A') + "\x03;",
                "CP75.9151,0;LB" + std::string(24, 'B') + "\x03;EN;"})},
        {"a one-line file is cut into lines between instructions",
         "PU0,0;PD1000,1,2000,2,3000,3,4000,4,5000,5,6000,6,7000,7,8000,8,9000,9,10000,10,10300,11;",
         Lines({"PU0,0;PD1000,1,2000,2,3000,3,4000,4,5000,5,6000,6,7000,7,8000,8,9000,9,10000,10;",
                "PD10300,11;EN;"})},
        {"PCL around HP-GL/2: PCL text and escapes with data are passed over",
         "\x1b" "E\x1b*b3WPD1\x1b%1BIN;PA100,100;PD200,200;\x1b%0A text PA999 \x1b" "E",
         Lines({"PU100,100;PD200,200;EN;"})},
        {"ESC . device control around and inside instructions",
         "\x1b.(;\x1b.I81;;17:PA100,100;PD\x1b.M500:200,200;", Lines({"PU100,100;PD200,200;EN;"})},
        {"a PJL job header", "\x1b%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE = HPGL2\r\nIN;PA100,100;PD200,200;\x1b%-12345X@PJL EOJ\r\n",
         Lines({"PU100,100;PD200,200;EN;"})},
        {"--fit scales and centres the drawing", "PA-1000,-1000;PD1000,1000;", Lines({"PU1325,0;PD8975,7650;EN;"}), true},
        {"--fit keeps a line on the plot area's edge, where rounding put it a hair beyond",
         "IN;IP0,0,8128,8128;SC0,10000,0,10000;PA1389,253;PD;PA4672,253,4672,2273,1389,2273,1389,253;PU;",
         Lines({"PU0,656;PD10300,656,10300,6994,0,6994,0,656;EN;"}), true},
        {"--fit scales the labels with the drawing", "PA0,0;PD0,1000;LBA\x03",
         Lines({"PU4769,0;PD4769,6561;SI1.683662,2.405231;LBA\x03;EN;"}), true},
        {"--fit keeps characters that end right on the edge", "SR1.042,1.953;PA1052,0;LB#RES BW\x03PA14466,11507;PD14000,11000;",
         Lines({"SI0.178146,0.24799;PU691,0;LB#RES BW\x03;PU9609,7650;PD9299,7313;EN;"}), true},
        {"nothing drawn", "IN;SP1;PU100,100;", Lines({"EN;"})},
        {"an arc in user units that are no number (P1 and P2 too far out to tell apart) draws nothing, no dot in a corner",
         "IN;IR1e75,9,1e15,0;SC0,100,0,100;PU;PA10,10;PD;AR5,5,90;", Lines({"EN;"})},
    };
    // The whole text is compared, so a changed line break fails a row as a changed number does.
    // Two rows show how full a line gets: LB, 76 letters, ETX and ';' make 80 characters before CR
    // LF, and so does the line that ends in 10000,10; with its PU0,0; in front. The next pair
    // would not fit there, so it starts a new line with a PD of its own.
    for (const Case& c : cases) {
        EXPECT_EQ(ConvertText(c.input, c.fit), c.expected) << c.what;
    }
}

// Every coordinate of the plot area comes out as its own digits, wherever the lines break.
TEST(Lowering, EveryCoordinateOfThePlotAreaIsWrittenAsItsDigits) {
    // x runs through 1 to 10300, which covers every number of digits a coordinate can have. y is
    // 7x modulo 7651, so it stays within 0 to 7650: x 1092 gives 7644 and x 1093 starts again at
    // 0. Both strings are built from the same pair, so the expected text does not depend on how
    // the converter divides its lines.
    std::string input = "IN;PA0,0;PD";
    std::string pairs;
    for (int x = 1; x <= 10300; ++x) {
        const std::string pair = std::to_string(x) + "," + std::to_string(x * 7 % 7651);
        input += pair + (x < 10300 ? "," : ";");
        // The comma goes in front because the expected list hangs directly on PU0,0, giving
        // PU0,0,1,7,2,14 and so on. That matches the converted text once each ;PD in it has become
        // a comma.
        pairs += "," + pair;
    }
    std::string text = ConvertText(input, false);
    // One pair list: the line ends and the PD that begins each line taken out.
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 2);
    // The line ends must be gone before this step: at a break the text reads ';', CR, LF, PD, and
    // ;PD is found only when these stand side by side. The first PD, after PU0,0, is replaced as
    // well.
    for (std::size_t at; (at = text.find(";PD")) != std::string::npos;) text.replace(at, 3, ",");
    EXPECT_EQ(text, "PU0,0" + pairs + ";EN;");
}

// QUILBAR's pen goes on from one plot to the next: until the file places its pen, what it
// draws goes on from there, with no move of the converter's own.
TEST(Lowering, ALoweredPlotGoesOnFromThePen) {
    // Before the first move the converter does not know where the pen stands. Relative steps are
    // then counted from 0,0 (PR;PD100,0,0,100 gives 100,0 and 100,100) without a PU0,0 in front,
    // and CP remains a CP. Once the file has placed the pen, the same CP2,0 can be worked out: 100
    // + 2 x 150.46 = 400.92, written as PU401,100. An explicit PA0,0 has to be written although it
    // names the assumed start, since the real pen may be elsewhere.
    const Case cases[] = {
        {"a line before any move", "IN;SP1;PD100,100;", Lines({"PD100,100;EN;"})},
        {"PD alone, then the points", "PD;PA100,100,200,0;", Lines({"PD100,100,200,0;EN;"})},
        {"relative lines before any move", "PR;PD100,0,0,100;", Lines({"PD100,0,100,100;EN;"})},
        {"a label before any move", "LBAB\x03", Lines({"LBAB\x03;EN;"})},
        {"CP before any move moves on from the pen", "CP2,0;LBA\x03", Lines({"CP1.9978,0;LBA\x03;EN;"})},
        {"a move the file makes, to its start place too, is written", "PA0,0;PD100,100;", Lines({"PU0,0;PD100,100;EN;"})},
        {"a pen-up move then CP: the label is placed by a move", "PA100,100;CP2,0;LBA\x03", Lines({"PU401,100;LBA\x03;EN;"})},
        {"a move after a label before any move", "LBA\x03PA100,100;PD200,200;", Lines({"LBA\x03;PU100,100;PD200,200;EN;"})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConvertText(c.input, c.fit), c.expected) << c.what;
    }
}

// Label text of today's programs: UTF-8 where the bytes are UTF-8, Latin-1 for any other byte
// from 128 up, each character the nearest the stroke font has.
TEST(Lowering, LabelCharactersTheFontLacksBecomeTheNearest) {
    using namespace std::string_literals;
    // drawn is the text expected between LB and ETX. leftOut counts the control characters that
    // are dropped and reported; the rows that lose none leave it at 0.
    struct CharCase {
        const char* what;
        std::string text;
        std::string drawn;
        long long leftOut = 0;
    };
    // Several literals are split, as in "\xB0" "C", because a hex escape takes in every hex digit
    // that follows: unsplit, the C would become part of the number. In the surrogate row the byte
    // A0 is a no-break space at the end of the label; it adds nothing to the drawn text and is not
    // counted as a control character either, so only the 80 after it is reported.
    const CharCase cases[] = {
        {"degree, micro, e acute, sharp s, A umlaut in UTF-8", "20\xC2\xB0" "C \xC2\xB5m \xC3\xA9t\xC3\xA9 Stra\xC3\x9F" "e \xC3\x84",
         "20oC um ete Strase A"},
        {"the same in Latin-1", "20\xB0" "C \xB5m \xE9t\xE9 Stra\xDF" "e \xC4", "20oC um ete Strase A"},
        {"Greek mu, euro, en dash, curly quotes", "\xCE\xBC \xE2\x82\xAC \xE2\x80\x93 \xE2\x80\x9Cq\xE2\x80\x9D", "u E - \"q\""},
        {"a character with nothing near", "\xE4\xB8\xAD", "?"},
        {"a lead byte before a plain character is Latin-1", "\xC3" "A", "AA"},
        {"a sequence cut short by the label's end: Latin-1 a circumflex and a C1 control", "x\xE2\x82", "xa", 1},
        {"an overlong form is Latin-1, its C1 controls left out", "\xE0\x80\x80", "a", 2},
        {"a surrogate is Latin-1: i acute, a no-break space, a C1 control", "\xED\xA0\x80", "i", 1},
        {"a lone C1 control is left out", "A\x85" "B", "AB", 1},
        {"DEL keeps its glyph", "A\x7F", "A\x7F"},
    };
    for (const CharCase& c : cases) {
        std::string notices;
        const std::string text = ConvertText("PA100,100;LB" + c.text + "\x03", false, &notices);
        EXPECT_EQ(text, Lines({"PU100,100;LB" + c.drawn + "\x03;EN;"})) << c.what;
        // The notice has three forms: none at all for 0, a singular one that speaks of a label for
        // 1, and a plural one with the number for more. The overlong row with its two C1 controls
        // reaches the plural.
        const std::string leftOut = c.leftOut == 0   ? ""
                                    : c.leftOut == 1 ? "quilbar-prep: 1 control character in a label left out\n"
                                                     : "quilbar-prep: " + std::to_string(c.leftOut) + " control characters in labels left out\n";
        EXPECT_EQ(notices, leftOut) << c.what;
    }
    // A symbol goes through the same replacement as label text: the lone byte B0 is no UTF-8, so
    // it is read as the Latin-1 degree sign and drawn as 'o'. It is placed at 950,928, where the
    // '*' of the earlier SM row stands, so the centring does not depend on the character.
    EXPECT_EQ(ConvertText("SM\xB0;PA1000,1000;", false), Lines({"PU950,928;LBo\x03;EN;"})) << "a Latin-1 symbol";
    // Asked directly by code point: FF is y with diaeresis, 17E is z with caron and lies beyond
    // Latin-1. The result 0 stands for a character that is not drawn at all, as against '?', which
    // takes the place of a printable one with nothing near.
    EXPECT_EQ(NearestGlyph(0xFF), 'y');
    EXPECT_EQ(NearestGlyph(0x17E), 'z');
    EXPECT_EQ(NearestGlyph(0x9F), 0) << "a C1 control";
}

// The fitted box holds the labels as the stroke font draws them: a label that ends on the
// drawing's edge keeps every character, and one that reaches beyond the lines widens the box.
TEST(Lowering, TheFitHoldsTheLabels) {
    // Tick labels centred under ticks at both ends, with a leading blank, as gnuplot writes
    // its axis; the drawing is wide, so that the labels at the ends fix the fit.
    const std::string axis = "IN;PA0,0;PD20000,0,20000,5000;PU0,-100;LO5;LB 0\x03PU20000,-100;LB 20\x03PU10000,-100;LB 10\x03";
    const std::string fitted = ConvertText(axis, true);
    // The search is for LB20 and LB0 without the leading blank of the input: a blank in front
    // draws nothing, so it shows only in where the label is placed. Finding ETX directly behind
    // the digits proves that no character was lost at the end.
    EXPECT_NE(fitted.find("LB20\x03"), std::string::npos) << fitted;
    EXPECT_NE(fitted.find("LB0\x03"), std::string::npos) << fitted;
    std::string notices;
    ConvertText(axis, true, &notices);
    EXPECT_EQ(notices.find("cut off"), std::string::npos) << notices;
    // A label sticking out past the right end of the only line: without it in the extent, the
    // line would fill the width and the label be cut.
    const std::string text = ConvertText("PA0,0;PD1000,0;PU900,100;LBWIDE LABEL\x03", true);
    // With ETX in the search the label must be there to its last letter. The check after it looks
    // at the cause: a line ending at 10300 would mean that the fit had measured the line alone and
    // left no room for the label.
    EXPECT_NE(text.find("LBWIDE LABEL\x03"), std::string::npos) << text;
    EXPECT_EQ(text.find("PD10300,"), std::string::npos) << "the line does not reach the right edge: " << text;
}

// A dashed line from or to a point far beyond the plot area: its dashes inside are those of
// the part inside. Walked from the far point, a dash's step was lost in rounding and the
// conversion never ended.
TEST(Lowering, DashesOfALineFromFarBeyondThePlotArea) {
    // With SC0,1,0,1 the user unit spans all of P1-P2, so this line crosses the plot area at 3825
    // from edge to edge. The line to 1e15 starts at the same point with the same dash pattern, so
    // inside the area it must give the very same text.
    const std::string inside = ConvertText("LT2;SC0,1,0,1;PA0,0.5;PD1,0.5;", false);
    EXPECT_EQ(ConvertText("LT2;SC0,1,0,1;PA0,0.5;PD1e15,0.5;", false), inside);
    // Drawn the other way, the line starts far outside and its pattern has been running since
    // then, so it need not match the text of inside and is checked on its own. From 10220 to 9707
    // lies one gap and one dash, 513 units together, which is 4 per cent of the P1-P2 diagonal of
    // 12830. rfind with position 0 can match only at the start of the text, so this asks whether
    // the text begins so.
    const std::string fromFar = ConvertText("LT2;SC0,1,0,1;PA1e15,0.5;PD0,0.5;", false);
    EXPECT_EQ(fromFar.rfind("PU10240,3825;PD10220,3825;PU9964,3825;PD9707,3825;", 0), 0u) << fromFar;
}

// The converter reads its input in pieces cut anywhere: byte by byte gives the same text.
TEST(Lowering, PiecesCutAnywhereGiveTheSameText) {
    // The input strings together the places where a cut hurts most: the arguments of an escape
    // sequence, PE data, a label with its own terminator and a ';' inside, and a number with an
    // exponent. State carried over from one byte to the next has to bring each of them through.
    const std::string_view input =
        "\x1b.I81;;17:IN;SC0,100,0,100;PA10,10;PD20,20;PE<=G\xC2G\xC2;DT#;LBA;B#CI5;LT2;EA90,90;"
        "PR1e1,-5;AA50,50,-90;";
    const std::string whole = ConvertText(input, false);
    auto c = std::make_unique<Converter>();
    std::string text;
    ConvertSettings settings;
    settings.text = &text;
    StartConversion(*c, settings);
    // The view covers only this loop's ch, which is gone after the call. The test therefore also
    // relies on the converter taking over whatever it still needs before ConvertBytes returns.
    for (char ch : input) ConvertBytes(*c, std::string_view(&ch, 1));
    FinishConversion(*c);
    EXPECT_EQ(text, whole);
}

// Long pair lists are read a block of bytes at a time, numbers and instruction ends where they
// are whole in the piece at hand, and the rest byte by byte: pieces of every size give the same
// text and notices.
TEST(Lowering, PairListsInPiecesOfAnySizeGiveTheSameText) {
    std::string input = "IN;SP1;PU5150,3825;PD";
    // A walk over the plot area and somewhat beyond, its numbers written in every way they may
    // be: blanks, two commas, signs, points, leading zeros, many digits, an exponent.
    const char* const forms[] = {",", " ", ", ", ",,", ",+", ",-", ",00", ",1.5", ",123456789", ",1e1", ",.5"};
    // The start is the middle of the plot area. Each step takes the remainder and shifts it, so x
    // stays within -150 to 10449 and y within -120 to 7779, a little beyond the area on every
    // side. The steps grow with k, but even 104729 x 2999 fits an int.
    int x = 5150, y = 3825;
    for (int k = 0; k < 3000; ++k) {
        x = (x + 7919 * k) % 10600 - 150;
        y = (y + 104729 * k) % 7900 - 120;
        // Every 37th pair is joined in one of the odd ways, taken in turn, and the others by a
        // plain comma. The form runs straight into the digits of x: with x 42, ",00" gives 0042
        // and ",1.5" gives 1.542. The first pair gets no separator because it follows PD.
        if (k > 0) input += k % 37 == 0 ? forms[k / 37 % std::size(forms)] : ",";
        input += std::to_string(x) + "," + std::to_string(y);
        // After every 500 pairs the list ends and a new PD begins on a new line; the separator of
        // the next pair then stands right behind that PD. The device control sequence put in at k
        // 732, 1465, 2198 and 2931 interrupts a list without ending it.
        if (k % 500 == 499) input += ";\r\nPD";
        if (k % 733 == 732) input += "\x1b.N;19:";
    }
    // The tail leaves the long lists for relative pairs, a polygon that is filled and edged, and
    // the same PA twice in a row. The PD after EN must leave no trace in the text, whatever the
    // pieces.
    input += ";PR-12,-30,45,-7.25;PM0;PD10,20;PD30,40;PD50,60;PM2;FP;EP;\nPA9909,1977;\nPA9909,1977;\nPA12,13;\r\n";
    input += "PD1,2;EN;PD3,4;";

    const PiecesConverted byByte = ConvertInPieces(input, 1, true);
    EXPECT_NE(byByte.text.find("PD"), std::string::npos);
    // This also shows that the spool was really written. Without it, two runs whose spool stayed
    // empty would agree below and prove nothing.
    EXPECT_GT(byByte.spooled.size(), 3000u);
    // Pieces of 7 bytes cut most of the pairs in two, while input.size() hands over everything in
    // a single call. Each size runs with and without a spool, since recording must not change the
    // text.
    for (const std::size_t piece : {std::size_t{7}, std::size_t{71}, std::size_t{72}, std::size_t{73}, std::size_t{1000}, input.size()}) {
        const PiecesConverted plain = ConvertInPieces(input, piece, false);
        EXPECT_EQ(plain.text, byByte.text) << "in pieces of " << piece;
        EXPECT_EQ(plain.notices, byByte.notices) << "in pieces of " << piece;
        const PiecesConverted spooled = ConvertInPieces(input, piece, true);
        EXPECT_EQ(spooled.text, byByte.text) << "spooled, in pieces of " << piece;
        // Compared inside EXPECT_TRUE, so a mismatch reports only the piece size and does not
        // print the binary records.
        EXPECT_TRUE(spooled.spooled == byByte.spooled) << "the spool, in pieces of " << piece;
    }
}

// Files of one pair an instruction are read an instruction at a time where it is whole in the
// piece at hand, and runs of the same one at once: pieces of every size give the same text,
// notices and count of instructions as byte by byte.
TEST(Lowering, InstructionsOfAPairInPiecesOfAnySizeGiveTheSameText) {
    // What may stand between, around and in such instructions.
    const char* const forms[] = {
        ";PD%d,%d",   ";\nPA%d,%d", ";\r\nPD%d,%d", ";pd%d,%d",   ";Pd%d,%d", ";PU%d,%d", ";PR%d,-%d",
        ";PD%d,%d,7", ";PD,%d,%d",  ";PD%d,%d,",    ";PD%d.5,%d", ";PD%d %d", ";PD+%d,%d", ";PD%d,%d;PD",
        ";PD%d,%de1", ";PD%d0000000,%d", ";LT1;PD%d,%d", ";LT;PM0;PD%d,%d", ";PM2;FP;PD%d,%d",
        ";SM*;PD%d,%d", ";SM;PD%d,%d", ";IN;PD%d,%d", ";\x1b.N;19:PD%d,%d", ";PD\x1b.N;19:%d,%d", ";SC0,1000,0,1000;PA%d,%d",
        ";SC;PA%d,%d", ";QQ%d,%d",
    };
    // There is no ';' at the end because each form begins with one, which closes the instruction
    // before it.
    std::string input = "IN;PA0,0";
    int x = 5150, y = 3825;
    char instruction[64];
    for (int k = 0; k < 4000; ++k) {
        x = (x + 7919 * k) % 10600 - 150;
        y = (y + 104729 * k) % 7900 - 120;
        // Every third instruction takes the next of the odd forms, and the two after it are plain:
        // PD in the first half of each thousand, PA on a new line in the second. State set by one
        // form lasts over those two until the following form ends it: LT1 until LT, PM0 until PM2,
        // SM* until SM, SC0,1000,0,1000 until SC. So plain instructions are also read while
        // dashing, while collecting a polygon, with a symbol set and with scaling on.
        const char* form = k % 3 == 0 ? forms[k / 3 % std::size(forms)] : k % 1000 < 500 ? ";PD%d,%d" : ";\nPA%d,%d";
        // Only the printed numbers lose their sign, because some forms bring their own, such as
        // PD+%d and PR%d,-%d, and a second sign would follow the first. x and y themselves keep
        // theirs for the next step of the walk.
        std::snprintf(instruction, sizeof instruction, form, x < 0 ? -x : x, y < 0 ? -y : y);
        input += instruction;
    }
    input += ";EN;PD1,2;PD3,4;";

    const PiecesConverted byByte = ConvertInPieces(input, 1, true);
    EXPECT_NE(byByte.text.find("PD"), std::string::npos);
    EXPECT_GT(byByte.spooled.size(), 4000u);
    // instructions is compared here as well: an instruction read whole, or as one of a run of
    // equal ones, must count just as it does when it arrives byte by byte.
    for (const std::size_t piece : {std::size_t{13}, std::size_t{31}, std::size_t{32}, std::size_t{33}, std::size_t{4096}, input.size()}) {
        const PiecesConverted plain = ConvertInPieces(input, piece, false);
        EXPECT_EQ(plain.text, byByte.text) << "in pieces of " << piece;
        EXPECT_EQ(plain.notices, byByte.notices) << "in pieces of " << piece;
        EXPECT_EQ(plain.instructions, byByte.instructions) << "in pieces of " << piece;
        const PiecesConverted spooled = ConvertInPieces(input, piece, true);
        EXPECT_EQ(spooled.text, byByte.text) << "spooled, in pieces of " << piece;
        EXPECT_EQ(spooled.instructions, byByte.instructions) << "spooled, in pieces of " << piece;
        EXPECT_TRUE(spooled.spooled == byByte.spooled) << "the spool, in pieces of " << piece;
    }
}

TEST(Lowering, NoticesNameWhatIsLost) {
    // One report serves all the calls, so the empty results also show that ConvertText replaces
    // what the string held. In the first input QQ counts twice, but ES0 and RO0 do not count, and
    // neither does the second PG, after which nothing is drawn.
    std::string report;
    ConvertText("IN;RO90;QQ1;QQ;ES1;ES0;PA0,0;PD100,100;PG;PD200,200;PG;RO0;", false, &report);
    EXPECT_EQ(report, "quilbar-prep: not converted: ES 1, PG 1, QQ 2, RO 1\n") << "one line, each mnemonic once";
    ConvertText("IN;SP1;PW0.3;VS10;LA1,4;FT1;PS10000;PG;", false, &report);
    EXPECT_EQ(report, "") << "pen and device settings, and a last page end, are dropped silently";
    // Two are counted: the 1A given to SM, which leaves no symbol to draw, and the 01 in the first
    // label.
    ConvertText("SM\x1A;PA100,100;LBA\x01\x03LB\r\n\b\x03", false, &report);
    EXPECT_EQ(report, "quilbar-prep: 2 control characters in labels left out\n") << "CR, LF and BS move the pen instead";
    ConvertText("PA100,100;LBA\x02\x03", false, &report);
    EXPECT_EQ(report, "quilbar-prep: 1 control character in a label left out\n");
    ConvertText("PA100,100;LBA\x7F\x03", false, &report);
    EXPECT_EQ(report, "") << "DEL has a glyph";
    // The mnemonics are reported in alphabetical order although the file has ZZ first. The literal
    // is split after \x03 because A and B are hex digits and would be drawn into the escape.
    ConvertText("ZZ;RO90;PA100,100;LBA\x02\x03" "AB;ZZ1;", false, &report);
    EXPECT_EQ(report, "quilbar-prep: not converted: AB 1, RO 1, ZZ 2\nquilbar-prep: 1 control character in a label left out\n")
        << "control characters keep a line of their own";
}

// The notice on what the plot area's edge cuts off: the length of the pen-down strokes, the
// dots and the label characters.
TEST(Lowering, TellsHowMuchTheEdgeCutsOff) {
    // The opening and the ending that the notices on cut-off parts share; the rows supply only the
    // part between them. Fitted drawings have another opening and no hint, since --fit is already
    // in use.
    const std::string cut = "quilbar-prep: cut off at the edge of the plot area 10300 x 7650: ";
    const std::string hint = " (--fit scales the drawing to fit)\n";
    struct ClipCase {
        const char* what;
        const char* input;
        bool fit;
        std::string notice;
    };
    // The shares follow from the lengths. The square's outline is 16000 long and 4000 of it lie
    // inside, so 75.0 % is cut off. In the row with all three kinds, the strokes from -100 to -200
    // and on to 5000 measure 5300, with 300 left of the edge: 5.7 %. The fitted pair list has
    // 10000 of 19100 below the area: 52.4 %. The line that overshoots by 50 of 10350, about half a
    // per cent, gives no notice.
    const ClipCase cases[] = {
        {"a square about a centre origin keeps a quarter", "PA-2000,-2000;PD2000,-2000,2000,2000,-2000,2000,-2000,-2000;", false,
         cut + "75.0 % of the line length" + hint},
        {"with --fit all of it is kept, and the fit says how much lay outside",
         "PA-2000,-2000;PD2000,-2000,2000,2000,-2000,2000,-2000,-2000;", true,
         "quilbar-prep: fitted to the plot area; outside it lay 75.0 % of the line length\n"},
        {"a drawing wholly beyond the area", "PA20000,20000;PD30000,20000,30000,30000;", false, cut + "all of the line length" + hint},
        {"circles and dashed lines by their whole length: half of each is beyond the left or right edge",
         "LT2;PA0,3825;CI1000;PA0,100;PD20600,100;", false, cut + "50.0 % of the line length" + hint},
        {"a small part over the edge is not worth a word", "PA0,100;PD10350,100;", false, ""},
        {"what IW cuts off is not drawn by the file", "IW0,0,1000,1000;PA0,0;PD20000,0,20000,20000;", false, ""},
        {"pen-up moves beyond the area draw nothing", "PA-5000,-5000;PA100,100;PD200,200;PU20000,0;", false, ""},
        {"dots beyond the edge, counted one by one", "PA100,100;PD;PA100,100;PU;PA-100,100;PD;PA-100,100;PU;PA20000,5;PD;PA20000,5;",
         false, cut + "2 of 3 dots" + hint},
        {"label characters beyond the edge", "PA10000,100;LBABC\x03PA100,100;PD200,100;", false, cut + "1 of 3 label characters" + hint},
        {"all three at once", "PA-100,100;PD;PA-100,100;PD-200,100,5000,100;PU10000,200;LBABCD\x03", false,
         cut + "5.7 % of the line length, 1 of 1 dot, 2 of 4 label characters" + hint},
        {"fitted, a drawing of dots says what lay outside", "PA-100,100;PD;PA-100,100;PU;PA20000,5;PD;PA20000,5;", true,
         "quilbar-prep: fitted to the plot area; outside it lay 2 of 2 dots\n"},
        {"fitted, a pair list that leaves the area and comes back, with a dot on it, is summed stroke by stroke",
         "PA100,100;PD5000,100,5000,-5000,5000,100,9000,100,9000,100;", true,
         "quilbar-prep: fitted to the plot area; outside it lay 52.4 % of the line length\n"},
        {"fitted, a drawing on the area says so", "PA100,100;PD200,200;", true,
         "quilbar-prep: fitted to the plot area; all of the drawing lay inside it\n"},
    };
    for (const ClipCase& c : cases) {
        // The string is new for each row, and the converted text is ignored: this test is about
        // the notices alone.
        std::string report;
        ConvertText(c.input, c.fit, &report);
        EXPECT_EQ(report, c.notice) << c.what;
    }
}

}  // namespace
}  // namespace quilbar::prep
