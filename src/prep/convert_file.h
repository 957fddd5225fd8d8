#pragma once
// The whole conversion of one plot file, with the fit decided and made in it: a source read
// once (text in memory twice when fitted), a sink written in blocks, and what the conversion
// found.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "prep/hpgl_converter.h"

namespace quilbar::prep {

// automatic: fitted when the drawing crosses the plot area's edge by more than fitTolerance of
// its width or height; always: fitted (quilbar-prep --fit); never: in the file's own coordinates.
enum class FitMode : std::int8_t { automatic, always, never };

// How far the drawing's extent (its strokes, dots and labels as drawn) may cross an edge of the
// plot area, as a share of the area's width or height, before automatic fits it: 51.5 plotter
// units at the sides, 38.25 at the bottom and top.
inline constexpr double fitTolerance = 0.005;

// What is read: the file descriptor when fd >= 0, read with pread from offset 0 (one that cannot
// seek, a pipe, with read), else memory. A descriptor is read once: a fitted pass replays what
// the first pass handed the instructions, kept in an unnamed file in $TMPDIR (or /tmp); only
// when none can be kept is it read again, which a pipe cannot be.
struct ConvertSource {
    int fd = -1;
    std::string_view memory;
};

// Where the converted file goes: the file descriptor when fd >= 0, written in blocks from its
// offset at the start (to which automatic rewinds and truncates it, when it can seek, before a
// fitted pass), else text, which is replaced.
struct ConvertSink {
    int fd = -1;
    std::string* text = nullptr;
};

struct ConvertResult {
    bool ok = true;              // read and written in full
    int readError = 0;           // errno of a failed read of the source, else 0
    int writeError = 0;          // errno of a failed write of the sink, else 0
    bool drew = false;           // the converted file draws something: a line, a dot or a label
    bool fitted = false;         // scaled and placed to fill the plot area
    int passes = 0;              // readings of the source: 1, or 2 when a fit was measured first without a spool
    FitTransform fit;            // the fit the converted file was written with
    // The file in its own coordinates against the plot area, and what the converted file
    // leaves out at the edge (nothing when fitted). Measured or fitted from a spool, the line
    // lengths are summed only when some line lies outside: else length and lengthInside are 0.
    DrawnAmounts outside;
    DrawnAmounts cut;
    long long instructions = 0;          // instructions read, of the last pass
    long long unknownInstructions = 0;   // of them, mnemonics that are no HP-GL instruction
    std::vector<std::string> notices;   // lines for standard error, each "quilbar-prep: ..."
};

// Whether a drawing of this extent (own coordinates) crosses the plot area's edge beyond
// fitTolerance, which makes automatic fit it.
bool NeedsFit(const Box& extent);

// Converts source into sink with the fit of mode fit. Memory stays the same however large the
// source: it is read in blocks of 64 KiB, and the spool is a file. A read that fails ends the
// source there: what was read is converted all the same, and readError says why.
ConvertResult ConvertFile(const ConvertSource& source, const ConvertSink& sink, FitMode fit);

// The notices of result joined, each ended by a line feed.
std::string NoticeLines(const ConvertResult& result);

}  // namespace quilbar::prep
