#pragma once
// The converted plot file as QUILBAR reads it whole: instructions packed into lines of at most
// 80 characters ended by CR LF, a line ended only between instructions. The writer also keeps
// the pen as QUILBAR will have it at each point of the file, so that moves are written only
// when they are needed.

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace quilbar::prep {

inline constexpr int maxLineLength = 80;

struct PlotterPoint {
    int x = 0, y = 0;
    bool operator==(const PlotterPoint&) const = default;
};

struct PlotWriter {
    std::string* text = nullptr;   // the converted file grows here
    std::FILE* file = nullptr;     // when set, text is handed on to it whenever it grows large
    int fd = -1;                   // the same for a file descriptor, when file is not set
    bool writeFailed = false;
    int writeError = 0;            // errno of the failed write
    bool drew = false;             // a PD or LB has been written

    // The line being filled, with room beyond its 80 characters for a pair formatted in place
    // before it is known whether it fits.
    std::array<char, maxLineLength + 48> line{};
    int lineLength = 0;
    bool pairsOpen = false;        // the line ends in a PD whose pair list may go on

    // QUILBAR's pen where the file has got to: its rasterizer position, the pen state and
    // where penX/penY stand (set exactly by a pair, or by label moves as an estimate).
    bool rasterKnown = false;
    PlotterPoint raster;
    int penState = -1;             // -1 unknown, 0 up, 1 down
    bool dotAtRaster = false;      // the dot at the raster position has been drawn
    bool labelChain = false;       // penX/penY were last moved by LB or CP, not by a pair
    double penX = 0.0, penY = 0.0;
    // Nothing is written yet and the file has not moved its pen: QUILBAR's pen stands where
    // the plot before left it, which the file's own start place (start) stands for.
    bool startPending = false;
    PlotterPoint start;

    // The label settings QUILBAR holds; empty means its start values.
    std::array<char, 48> sizeText{}, directionText{}, slantText{};
};

// Sets the writer up for a new file writing to text (and on to file, or to fd when file is
// null and fd is not -1).
void StartWriter(PlotWriter& writer, std::string* text, std::FILE* file, int fd = -1);

// QUILBAR's pen stands at start, as far as the file knows, until the first thing is written.
void StartAtPen(PlotWriter& writer, PlotterPoint start);

// Appends one complete instruction (its ';' included) of at most 80 characters.
void WriteInstruction(PlotWriter& writer, std::string_view instruction);

// Draws a line from a to b, writing a pen-up move to a first unless QUILBAR's pen is there and
// down. a == b draws one dot.
void WriteLine(PlotWriter& writer, PlotterPoint a, PlotterPoint b);

// Moves QUILBAR's pen to p with the pen up.
void WriteMove(PlotWriter& writer, PlotterPoint p);

// Ends the file with EN and hands everything on to the file, if there is one.
void FinishWriter(PlotWriter& writer);

// Formats v with at most decimals digits after the point, trailing zeros dropped, never an
// exponent; returns the number of characters written to out (room for 32 needed).
int FormatNumber(double v, int decimals, char* out);

}  // namespace quilbar::prep
