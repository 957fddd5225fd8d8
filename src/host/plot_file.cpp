#include "host/plot_file.h"

#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

#include "host/device_internals.h"
#include "host/devices.h"

namespace quilbar {
namespace {

// The first CR, LF or Ctrl-Z in [p, end), or end. A plot file line is some 70 bytes: the
// three are looked for together, 16 bytes at a time, rather than by a call each.
const std::uint8_t* FindLineBreak(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8(static_cast<char>(carriageReturn));
    const __m128i lf = _mm_set1_epi8(static_cast<char>(lineFeed));
    const __m128i ctrlZ = _mm_set1_epi8(static_cast<char>(endOfFileMark));
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)),
                                         _mm_cmpeq_epi8(bytes, ctrlZ));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; p < end; ++p) {
        if (*p == carriageReturn || *p == lineFeed || *p == endOfFileMark) return p;
    }
    return end;
}

// Blanks over chars[from, to), eight at a time where they fit.
void StoreBlanks(std::int16_t* chars, int from, int to) {
    int i = from;
#if defined(__SSE2__)
    const __m128i blanks = _mm_set1_epi16(' ');
    for (; i + 8 <= to; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + i), blanks);
#endif
    for (; i < to; ++i) chars[i] = ' ';
}

// Element 1 of a line of count kept characters: the index of the last that is neither a blank
// nor 0, or 1.
std::int16_t LastKept(const std::int16_t* chars, int count) {
    while (count > 0 && (chars[count - 1] == ' ' || chars[count - 1] == 0)) --count;
    return static_cast<std::int16_t>(count + 1);
}

}  // namespace

// One plot file line: ended by CR, LF or CR LF; Ctrl-Z or the physical end ends the file.
// Only the first keep characters are kept; the rest is passed over and counted. The kept
// characters go straight into chars, the line's element 2 on, with blanks behind them up to
// keep; they are not touched when the file has ended. Of the elements behind the kept
// characters only the first held can hold anything but blanks (keep when that is not known):
// only those are blanked, and held becomes this line's count.
std::int16_t ReadPlotFileLineChars(InputSource& in, bool& atEnd, CutLines& cut, std::int16_t* chars, int keep,
                                   int& held) {
    if (atEnd) return -1;
    if (in.skipLineFeed && Fill(in)) {
        in.skipLineFeed = false;
        if (in.data[in.pos] == lineFeed) ++in.pos;
    }
    int keptCount = 0;
    long long passedOver = 0;
    bool anyByte = false;
    for (;;) {
        if (!Fill(in)) {
            atEnd = true;
            break;
        }
        if (in.skipLineFeed) {
            in.skipLineFeed = false;
            if (in.data[in.pos] == lineFeed) {
                ++in.pos;
                continue;
            }
        }
        const std::uint8_t* const from = in.data + in.pos;
        const std::uint8_t* const stop = in.data + in.end;
        const std::uint8_t* const lineBreak = FindLineBreak(from, stop);
        const int length = static_cast<int>(lineBreak - from);
        if (length > 0) {
            anyByte = true;
            const int take = length < keep - keptCount ? length : keep - keptCount;
            for (int i = 0; i < take; ++i) chars[keptCount + i] = from[i];
            keptCount += take;
            passedOver += length - take;
        }
        if (lineBreak == stop) {
            in.pos = in.end;
            continue;
        }
        const std::uint8_t byte = *lineBreak;
        in.pos = static_cast<std::size_t>(lineBreak + 1 - in.data);
        if (byte == endOfFileMark) {
            atEnd = true;
        } else {
            in.skipLineFeed = byte == carriageReturn;
            anyByte = true;
        }
        break;
    }
    if (passedOver > 0) {
        ++cut.lines;
        cut.characters += passedOver;
    }
    if (!anyByte) {
        atEnd = true;
        return -1;
    }
    StoreBlanks(chars, keptCount, held > keptCount ? held : keptCount);
    held = keptCount;
    return LastKept(chars, keptCount);
}

std::span<const std::uint8_t> PlotFileBlockRead(PlotFileInput& plot) {
    if ((plot.kind != PlotSource::file && plot.kind != PlotSource::memory) || plot.atEnd) return {};
    InputSource& in = plot.source;
    if (!Fill(in)) return {};
    if (in.skipLineFeed) {
        in.skipLineFeed = false;
        if (in.data[in.pos] == lineFeed) ++in.pos;
        if (!Fill(in)) return {};
    }
    return {in.data + in.pos, in.end - in.pos};
}

PlotFileOpen OpenPlotFileDescriptor(Devices& devices, int fd, const std::string& name, int keepFd) {
    ClosePlotFile(devices);
    PlotFileInput& plot = devices.plotFile;
    OpenSource(plot.source, fd, name);
    plot.source.keepFd = keepFd;
    plot.kind = PlotSource::file;
    plot.atEnd = false;
    plot.cut = {};
    // The first byte decides: no data, or Ctrl-Z first, is an empty plot file. It stays unread.
    if (!Fill(plot.source) || plot.source.data[plot.source.pos] == endOfFileMark) {
        ClosePlotFile(devices);
        return PlotFileOpen::empty;
    }
    return PlotFileOpen::opened;
}

void ReadRestOfPlotFile(Devices& devices) {
    InputSource& in = devices.plotFile.source;
    if (devices.plotFile.kind != PlotSource::file || in.keepFd < 0) return;
    while (Fill(in)) in.pos = in.end;
}

void OpenPlotFileFromMemory(Devices& devices, std::string_view text) {
    ClosePlotFile(devices);
    OpenMemorySource(devices.plotFile.source, text, "plot file");
    devices.plotFile.kind = PlotSource::memory;
    devices.plotFile.atEnd = false;
    devices.plotFile.cut = {};
}

void ClosePlotFile(Devices& devices) {
    PlotFileInput& plot = devices.plotFile;
    if (plot.kind == PlotSource::file && plot.source.fd > 2) ::close(plot.source.fd);
    if (plot.kind != PlotSource::console) plot.source.fd = -1;
    plot.kind = PlotSource::closed;
    plot.atEnd = false;
}

}  // namespace quilbar
