#pragma once
// The plot file as one continuous stream of characters, line ends hidden.

#include <cstdint>

#include "dialogue/chars.h"
#include "dialogue/devices.h"
#include "plotfile/short_pairs.h"

namespace quilbar {

struct PlotFileReader {
    CharBuffer lineBuffer{80};   // the current line as ReadLine left it
    std::int16_t linePos = 81;   // index of the last character handed out; 1 = none yet
    std::int16_t lineEnd = 81;   // element 1 of lineBuffer as read; -1 after the end of file
    LineRunsView lineRuns;       // the current line's short pairs, when it was read ahead
};

// Hands out the next characters of the plot file in out: mode > 0 takes that many, mode -1
// every character up to, not including, the next one in stopSet. At most 79 a call. At the
// end of the file element 1 of out is -1, now and on every later call until the reset.
void ReadPlotChars(PlotFileReader& reader, Devices& devices, CharBuffer& out,
                   const CharBuffer& stopSet, std::int16_t mode);

// Back to the initial state: the next request reads the plot file's first line.
void ResetPlotReader(PlotFileReader& reader);

// The reader's hot paths for the interpreter and the number reader. They leave the reader
// exactly as the ReadPlotChars calls they stand for would, without filling a CharBuffer.

// Number of characters the current line still holds before the next request must read a
// line: elements linePos + 1 .. lineEnd. 0 when it is used up or the file has ended.
inline int CharsLeftInLine(const PlotFileReader& reader) {
    return reader.linePos < reader.lineEnd ? reader.lineEnd - reader.linePos : 0;
}

// The next character of the current line (element linePos + 1); CharsLeftInLine must be > 0.
inline const std::int16_t* NextCharInLine(const PlotFileReader& reader) {
    return &reader.lineBuffer.element[static_cast<std::size_t>(reader.linePos) + 1];
}

// Replaces the used-up current line with the file's next line, as a request does before it
// looks at a character; false at the end of the file (lineEnd is then -1).
//
// pairsFromStart: the caller reads the line's short pairs from its start first thing. When
// the line was read ahead and that run takes all of it, its characters are not copied into
// lineBuffer: the run leaves the line used up, and the characters of a used-up line are never
// looked at (every request reads the next line first).
bool ReadNextLine(PlotFileReader& reader, Devices& devices, bool pairsFromStart = false);

// ReadPlotChars with mode 1 when the line is used up: reads the next line first.
std::int16_t ReadPlotCharAfterLine(PlotFileReader& reader, Devices& devices);

// ReadPlotChars with mode 1, giving the character itself, or -1 at the end of the file.
inline std::int16_t ReadPlotChar(PlotFileReader& reader, Devices& devices) {
    if (reader.linePos < reader.lineEnd) {
        ++reader.linePos;
        return reader.lineBuffer[reader.linePos];
    }
    return ReadPlotCharAfterLine(reader, devices);
}

}  // namespace quilbar
