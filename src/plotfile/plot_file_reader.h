#pragma once
// The plot file as one continuous stream of characters, line ends hidden.

#include <cstdint>

#include "dialogue/chars.h"
#include "dialogue/devices.h"

namespace quilbar {

struct PlotFileReader {
    CharBuffer lineBuffer{80};   // the current line as ReadLine left it
    std::int16_t linePos = 81;   // index of the last character handed out; 1 = none yet
    std::int16_t lineEnd = 81;   // element 1 of lineBuffer as read; -1 after the end of file
};

// Hands out the next characters of the plot file in out: mode > 0 takes that many, mode -1
// every character up to, not including, the next one in stopSet. At most 79 a call. At the
// end of the file element 1 of out is -1, now and on every later call until the reset.
void ReadPlotChars(PlotFileReader& reader, Devices& devices, CharBuffer& out,
                   const CharBuffer& stopSet, std::int16_t mode);

// Back to the initial state: the next request reads the plot file's first line.
void ResetPlotReader(PlotFileReader& reader);

}  // namespace quilbar
