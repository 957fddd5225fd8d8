#include "plotfile/plot_file_reader.h"

#include <algorithm>

namespace quilbar {
namespace {

constexpr int lineChars = 80;

// Replaces the current line with the file's next one; false at the end of the file.
bool ReadNextLine(PlotFileReader& reader, Devices& devices) {
    reader.lineEnd = ReadPlotFileLine(devices, reader.lineBuffer, reader.lineHeld, reader.lineBytes);
    reader.linePos = 1;
    if (reader.lineEnd < 0) return false;
    ++reader.lineNumber;
    // Lines are cut one at a time, so the first cut is this line's.
    if (reader.endAtLongLine && devices.plotFile.cut.lines != 0) {
        reader.endedAtLongLine = true;
        reader.lineEnd = -1;
        reader.lineBytes = nullptr;
        return false;
    }
    return true;
}

// Copies characters from `from` to `to` until count are copied or one is a stop; returns
// how many were copied.
template <typename IsStop>
int CopyRun(const std::int16_t* from, std::int16_t* to, int count, IsStop isStop) {
    int i = 0;
    while (i < count && !isStop(from[i])) {
        to[i] = from[i];
        ++i;
    }
    return i;
}

}  // namespace

void ReadPlotChars(PlotFileReader& reader, Devices& devices, CharBuffer& out,
                   const CharBuffer& stopSet, std::int16_t mode) {
    if (!ReadyLine(reader, devices)) {
        out[1] = -1;
        return;
    }
    ReadPlotCharsFromLine(reader, devices, out, stopSet, mode);
}

bool ReadyLine(PlotFileReader& reader, Devices& devices) {
    if (reader.lineEnd < 0) return false;
    return reader.linePos < reader.lineEnd || ReadNextLine(reader, devices);
}

// The request walks the line in runs: every character up to the end of the line, the
// caller's limit or a stop is copied in one loop. When the line is used up and the request
// goes on, the next line is read before anything else, so that the end of the file drops the
// request.
void ReadPlotCharsFromLine(PlotFileReader& reader, Devices& devices, CharBuffer& out,
                           const CharBuffer& stopSet, std::int16_t mode) {
    // Stop characters are stopSet's elements 2 .. element 1 (none unless mode is -1). The
    // interpreter's sets hold one or two.
    const int lastStop = mode == -1 ? std::min<int>(stopSet.last(), static_cast<int>(stopSet.element.size()) - 1) : 1;
    const int stopCount = lastStop - 1;
    const std::int16_t stop1 = stopCount >= 1 ? stopSet[2] : 0;
    const std::int16_t stop2 = stopCount >= 2 ? stopSet[3] : 0;
    const auto inStopSet = [&stopSet, lastStop](std::int16_t code) {
        for (int k = 2; k <= lastStop; ++k) {
            if (stopSet[k] == code) return true;
        }
        return false;
    };
    const int limit = out.capacity + 1 < lineChars ? out.capacity + 1 : lineChars;
    // n at which a counted request ends; out of reach for the others, which end at a stop
    // or, after the next line check, at the limit.
    const int wanted = mode > 0 ? mode + 1 : lineChars + 1;
    int n = 1;
    while (n < limit) {
        // A freshly read empty line still hands out its element 2.
        const int inLine = std::max(reader.lineEnd - reader.linePos, 1);
        const int count = std::min({inLine, limit - n, wanted - n});
        const std::int16_t* from = NextCharInLine(reader);
        std::int16_t* to = &out.element[static_cast<std::size_t>(n) + 1];
        int copied = 0;
        if (stopCount <= 0) {
            copied = CopyRun(from, to, count, [](std::int16_t) { return false; });
        } else if (stopCount == 1) {
            copied = CopyRun(from, to, count, [stop1](std::int16_t c) { return c == stop1; });
        } else if (stopCount == 2) {
            copied = CopyRun(from, to, count, [stop1, stop2](std::int16_t c) { return c == stop1 || c == stop2; });
        } else {
            copied = CopyRun(from, to, count, inStopSet);
        }
        n += copied;
        reader.linePos = static_cast<std::int16_t>(reader.linePos + copied);
        if (copied < count || n >= wanted) break;   // a stop is next (it stays unread), or enough
        if (reader.linePos >= reader.lineEnd && !ReadNextLine(reader, devices)) {
            out[1] = -1;
            return;
        }
    }
    out[1] = static_cast<std::int16_t>(n);
}

void ResetPlotReader(PlotFileReader& reader) {
    reader.linePos = 81;
    reader.lineEnd = 81;
    reader.lineBytes = nullptr;
    reader.lineNumber = 0;
    reader.endedAtLongLine = false;
}

}  // namespace quilbar
