#pragma once
// The plot file as one continuous stream of characters, line ends hidden.

#include <cstdint>

#include "host/chars.h"
#include "host/devices.h"

namespace quilbar {

struct PlotFileReader {
    CharBuffer lineBuffer{80};   // the current line as ReadLine left it
    std::int16_t linePos = 81;   // index of the last character handed out; 1 = none yet
    std::int16_t lineEnd = 81;   // element 1 of lineBuffer as read; -1 after the end of file
    int lineHeld = 80;           // elements behind element 1 the last line may have left not blank
    // The current line's characters as bytes where the channel read them, or nullptr (see
    // ReadPlotFileLine): sixteen of them at a time load faster from there than from the
    // elements just stored.
    const std::uint8_t* lineBytes = nullptr;
    long long lineNumber = 0;     // lines read since the reset; the current line's number
    // When set, a line longer than 80 characters ends the file where it starts, and
    // endedAtLongLine tells that it did: a reading that is to be given up when it would cut a
    // line stops there instead of drawing what the cut leaves.
    bool endAtLongLine = false;
    bool endedAtLongLine = false;
};

// Hands out the next characters of the plot file in out: mode > 0 takes that many, mode -1
// every character up to, not including, the next one in stopSet. At most 79 a call. At the
// end of the file element 1 of out is -1, now and on every later call until the reset.
void ReadPlotChars(PlotFileReader& reader, Devices& devices, CharBuffer& out,
                   const CharBuffer& stopSet, std::int16_t mode);

// Back to the initial state: the next request reads the plot file's first line, line numbers
// count from 1 again and no long line has ended the file. endAtLongLine stays as it is.
void ResetPlotReader(PlotFileReader& reader);

// A request in its two steps, for the number reading, which looks at the line itself before
// it decides how to take a field: ReadyLine is the request's first step, and
// ReadPlotCharsFromLine the rest of it. ReadPlotChars is ReadyLine, then (when it held)
// ReadPlotCharsFromLine.

// Replaces a used-up current line with the file's next one; false at the end of the file,
// now or met before. A line read here belongs to the request it starts: even an empty one
// hands out its one blank (element 2) to ReadPlotCharsFromLine.
bool ReadyLine(PlotFileReader& reader, Devices& devices);

// ReadPlotChars on a line that ReadyLine has made ready.
void ReadPlotCharsFromLine(PlotFileReader& reader, Devices& devices, CharBuffer& out,
                           const CharBuffer& stopSet, std::int16_t mode);

// Number of characters the current line still holds: elements linePos + 1 .. lineEnd. 0 when
// it is used up or the file has ended.
inline int CharsLeftInLine(const PlotFileReader& reader) {
    return reader.linePos < reader.lineEnd ? reader.lineEnd - reader.linePos : 0;
}

// The next character of the current line (element linePos + 1) and the line's elements behind
// it. Behind the line's last character the buffer holds blanks, then zeros, never a digit.
inline const std::int16_t* NextCharInLine(const PlotFileReader& reader) {
    return &reader.lineBuffer.element[static_cast<std::size_t>(reader.linePos) + 1];
}

// ReadPlotChars with mode 1, giving the character itself, or -1 at the end of the file.
inline std::int16_t ReadPlotChar(PlotFileReader& reader, Devices& devices) {
    if (reader.linePos >= reader.lineEnd && !ReadyLine(reader, devices)) return -1;
    ++reader.linePos;
    return reader.lineBuffer[reader.linePos];
}

}  // namespace quilbar
