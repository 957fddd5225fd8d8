#include "plotfile/plot_file_reader.h"

namespace quilbar {

void ReadPlotChars(PlotFileReader& reader, Devices& devices, CharBuffer& out,
                   const CharBuffer& stopSet, std::int16_t mode) {
    if (reader.lineEnd < 0) {
        out[1] = -1;
        return;
    }
    const int lastStop = mode == -1 ? stopSet.last() : 1;
    const auto isStop = [&stopSet, lastStop](std::int16_t code) {
        for (int k = 2; k <= lastStop; ++k) {
            if (stopSet[k] == code) return true;
        }
        return false;
    };
    const int limit = out.capacity + 1 < 80 ? out.capacity + 1 : 80;
    int n = 1;
    for (;;) {
        if (reader.linePos >= reader.lineEnd) {
            ReadLine(devices, Channel::plotFile, reader.lineBuffer, 80);
            reader.lineEnd = reader.lineBuffer.last();
            reader.linePos = 1;
            if (reader.lineEnd < 0) {
                out[1] = -1;
                return;
            }
        }
        if (n >= limit) break;
        const std::int16_t next = reader.lineBuffer[reader.linePos + 1];
        if (isStop(next)) break;
        ++n;
        ++reader.linePos;
        out[n] = next;
        if (mode > 0 && n >= mode + 1) break;
    }
    out[1] = static_cast<std::int16_t>(n);
}

void ResetPlotReader(PlotFileReader& reader) {
    reader.linePos = 81;
    reader.lineEnd = 81;
}

}  // namespace quilbar
