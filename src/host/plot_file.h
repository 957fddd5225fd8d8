#pragma once
// The plot file channel and its line reader.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/channels.h"
#include "host/chars.h"

namespace quilbar {

// What a long plot file line cost: lines cut at 80 characters and the characters passed over.
struct CutLines {
    long long lines = 0;
    long long characters = 0;
};

enum class PlotSource : std::int8_t { closed, file, memory, console };

struct PlotFileInput {
    PlotSource kind = PlotSource::closed;
    InputSource source;
    bool atEnd = false;
    CutLines cut;
    // When OpenPlotFile has refused a name: the name as typed, and the rule it broke.
    std::string refusedName;
    std::string refusal;
};

// The plot file channel's block as far as it is not read yet, for a reader that looks for
// its lines there itself: at least one byte, read from the file when none is left; empty at
// the end of the file and for a channel that is no file. A LF behind the CR that ended the
// line before is passed over first. The bytes lie there until the channel is read again.
std::span<const std::uint8_t> PlotFileBlock(PlotFileInput& plot);

// PlotFileBlock where the block holds bytes not read yet and no LF is to be passed over.
std::span<const std::uint8_t> PlotFileBlockRead(PlotFileInput& plot);

// Reads the line of length characters that starts PlotFileBlock's bytes, and its CR or LF
// behind it in the block, as ReadLine would: the LF of a CR LF goes with it.
void TakePlotFileLine(PlotFileInput& plot, std::size_t length);

// Passes over the first count bytes of PlotFileBlock's, lines that lie whole in them with their
// line ends (the LF of a CR LF included), as TakePlotFileLine would line by line.
void TakePlotFileLines(PlotFileInput& plot, std::size_t count);

enum class PlotFileOpen : std::int8_t {
    opened,     // ready to read from its first byte
    empty,      // it has no data, or it is a device that gives none; the channel is closed
    notOpened,  // the I/O error report has been written; the program must end with status 1
};

// Opens the plot file channel on fd, a file of the host named name, which it then owns: as
// OpenPlotFile does for a file it has found, empty when it holds no data. With keepFd >= 0
// every byte read from fd is copied there too, from the first (see InputSource::keepFd).
PlotFileOpen OpenPlotFileDescriptor(Devices& devices, int fd, const std::string& name, int keepFd = -1);

// Reads what the plot file channel has not read yet up to its physical end, for the copy of
// keepFd; the plot reads nothing more from it. A read error is noted as during the plot.
void ReadRestOfPlotFile(Devices& devices);

// Test and fuzzer form: the plot file channel reads text from memory.
void OpenPlotFileFromMemory(Devices& devices, std::string_view text);

void ClosePlotFile(Devices& devices);

inline std::span<const std::uint8_t> PlotFileBlock(PlotFileInput& plot) {
    const InputSource& in = plot.source;
    if (in.pos < in.end && !in.skipLineFeed && !plot.atEnd &&
        (plot.kind == PlotSource::file || plot.kind == PlotSource::memory)) {
        return {in.data + in.pos, in.end - in.pos};
    }
    return PlotFileBlockRead(plot);
}

inline void TakePlotFileLine(PlotFileInput& plot, std::size_t length) {
    InputSource& in = plot.source;
    const std::uint8_t lineBreak = in.data[in.pos + length];
    in.pos += length + 1;
    if (lineBreak == '\r') {
        if (in.pos < in.end) {
            if (in.data[in.pos] == '\n') ++in.pos;
        } else {
            in.skipLineFeed = true;
        }
    }
}

inline void TakePlotFileLines(PlotFileInput& plot, std::size_t count) { plot.source.pos += count; }

}  // namespace quilbar
