#pragma once
// quilbar-prep's conversion: any HP-GL or HP-GL/2 text rewritten with QUILBAR's eleven
// commands in plotter units: relative plotting made absolute, arcs, circles, rectangles,
// wedges and curves made polylines, encoded polylines decoded, IP/SC applied, line types
// drawn as dashes, everything clipped to the plot area, labels cut to what one line holds.

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "prep/encoded_polyline.h"
#include "prep/hpgl_tokenizer.h"
#include "prep/plot_writer.h"

namespace quilbar::prep {

inline constexpr double plotAreaWidth = 10300.0;    // plotter X
inline constexpr double plotAreaHeight = 7650.0;    // plotter Y

struct Vec {
    double x = 0.0, y = 0.0;
};

// An axis-aligned rectangle; empty while x0 > x1.
struct Box {
    double x0 = std::numeric_limits<double>::infinity(), y0 = std::numeric_limits<double>::infinity();
    double x1 = -std::numeric_limits<double>::infinity(), y1 = -std::numeric_limits<double>::infinity();
};

// Output = input plotter units * scale + (dx, dy).
struct FitTransform {
    double scale = 1.0, dx = 0.0, dy = 0.0;
};

// What the file draws (inside its window), in output units, and the part of it on the plot
// area, which QUILBAR gets: pen-down strokes by their length, dots (pen-down strokes of no
// length) and label characters (blanks aside) by their number.
struct DrawnAmounts {
    double length = 0.0, lengthInside = 0.0;
    long long dots = 0, dotsInside = 0;
    long long characters = 0, charactersInside = 0;
};

struct TokenSpool;

struct ConvertSettings {
    bool measuring = false;        // only find the drawing's extent; write nothing
    FitTransform fit;
    TokenSpool* spool = nullptr;   // keeps what the instructions are handed, when set
    // false: the line lengths of strokes that lie wholly inside are not summed, to length nor to
    // lengthInside, where they would add the same to both; lineLengthsWanted then says whether
    // any other stroke was met, which makes the sums matter.
    bool lineLengths = true;
    std::string* text = nullptr;   // where the converted file goes (required unless measuring)
    std::FILE* file = nullptr;     // text is handed on to it as it grows, when set
    int fd = -1;                   // or to this file descriptor, when file is not set
};

// What the converter does with one kind of instruction (hpgl_converter.cpp).
struct Instruction;

// Where P1 and P2 lie and how user units map onto plotter units. P1 and P2 start at the
// corners of the plot area, the plotter QUILBAR stands for (its own SR takes them there too).
struct CoordinateState {
    Vec p1{0.0, 0.0}, p2{plotAreaWidth, plotAreaHeight};
    bool scaling = false;
    std::array<double, 4> range{};   // SC's four numbers
    int type = 0;
    double left = 50.0, bottom = 50.0;
    double ax = 1.0, bx = 0.0, ay = 1.0, by = 0.0;   // plotter = a * user + b
    bool window = false;             // IW in effect
    Box windowBox;                   // in plotter units
};

struct PenState {
    Vec at;                  // input plotter units
    bool down = false;
    bool relative = false;
};

struct LineStyle {
    bool solid = true;
    int type = 0;
    bool adaptive = false;
    double length = 4.0;     // per cent of the P1-P2 diagonal, or mm
    bool lengthInMm = false;
    bool previousSolid = true;
    int previousType = 0;
    bool previousAdaptive = false;
    std::array<std::array<double, 20>, 8> user{};   // UL patterns, per cent of the length
    std::array<int, 8> userCount{};
    int element = 0;         // where the pattern stands
    double elementDone = 0.0;
};

struct PolygonState {
    bool active = false;
    bool startPending = false;
    Vec start;
    bool drawn = false;
    // Closing edges of subpolygons ended with the pen up: a fill's outline has them, an
    // edging (EP) does not, so they wait for FP.
    std::array<std::array<Vec, 2>, 32> openEdges{};
    int openEdgeCount = 0;
};

struct LabelSettings {
    enum class Size : std::uint8_t { standard, centimetres, percent };
    Size size = Size::standard;
    double width = 0.0, height = 0.0;
    bool relativeDirection = false;
    double run = 1.0, rise = 0.0;
    double slant = 0.0;
    int origin = 1;
    unsigned char symbol = 0;
    double tickPlus = 0.5, tickMinus = 0.5;
    int chordMode = 0;
};

// The label cursor, in output units, and the text of the label line being collected.
struct LabelCursor {
    Vec at, lineStart, start, lineOffset;
    bool chained = false;        // at was reached by label text or CP, not by a pen move
    bool atLineStart = true;
    std::array<unsigned char, 256> run{};
    int runLength = 0;
    int utf8Pending = 0;                      // continuation bytes still to come
    int utf8Count = 0;                        // bytes of the sequence so far
    std::array<unsigned char, 4> utf8Bytes{};
    std::uint32_t utf8Code = 0;
};

struct Converter {
    Tokenizer tokenizer;
    EncodedPolyline encoded;
    PlotWriter writer;
    TokenSpool* spool = nullptr;
    bool measuring = false;
    bool lineLengths = true, lineLengthsWanted = false;
    FitTransform fit;
    Box window;      // the window of IW, output units; unbounded without one
    Box clip;        // what is drawn of the window: the part on the plot area when writing
    Box areaClip;    // the part of the window on the plot area, in either pass
    Box unclipped;   // where a stroke lies inside both the window and areaClip; empty when unsure
    Box extent;      // what the file draws, output units (before clipping to the plot area)
    DrawnAmounts amounts;

    CoordinateState coords;
    PenState pen;
    LineStyle line;
    PolygonState polygon;
    LabelSettings labels;
    LabelCursor cursor;

    const Instruction* instruction = nullptr;   // the one being read, if any
    int mnemonicIndex = 0;
    std::array<double, 24> params{};
    int paramCount = 0;
    bool encodedPoint = false, encodedLastUp = false;
    bool ended = false;
    bool pageBreak = false, drawnOnPage = false;

    std::array<long long, 26 * 26> notConverted{};   // by mnemonic, AA to ZZ
    long long controlCharactersLeftOut = 0;          // of labels and symbols
    long long instructionsRead = 0;                  // every mnemonic, known or not
    long long unknownInstructions = 0;               // mnemonics that are no HP-GL instruction
};

// The character of QUILBAR's stroke font (32 to 127) that stands for a Unicode code point in a
// label: itself when the font has it, else the nearest by its look ('o' for the degree sign,
// 'e' for e acute), '?' when none is near; 0 for a control character.
unsigned char NearestGlyph(std::uint32_t code);

// Sets up a conversion; c may be reused.
void StartConversion(Converter& c, const ConvertSettings& settings);

// Converts the next piece of the input; pieces may be cut anywhere.
void ConvertBytes(Converter& c, std::string_view bytes);

// Completes the conversion at the end of the input and writes the end of the file.
void FinishConversion(Converter& c);

// The fit that puts the extent measured in a measuring pass into the plot area, centred and
// keeping its aspect; the identity for an empty extent.
FitTransform FitToPlotArea(const Box& extent);

// Whether more of the drawing is cut off at the plot area's edge than is worth a word: over
// 1 % of the line length, or any dot, or any label character.
bool CutBeyondTolerance(const DrawnAmounts& amounts);

// The notices of a finished conversion, as quilbar-prep prints them on standard error, one
// line each: the instructions that could not be expressed in one line, each named once with
// its count; the part of the drawing cut off at the plot area's edge, when beyond tolerance;
// the control characters left out of labels.
std::string ConversionNotices(const Converter& c);

// The whole conversion of a text held in memory, ConvertFile on memory with the fit always
// (fit set) or never; notices, when given, receives its notice lines.
std::string ConvertText(std::string_view input, bool fit, std::string* notices = nullptr);

}  // namespace quilbar::prep
