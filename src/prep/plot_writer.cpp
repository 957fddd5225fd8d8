#include "prep/plot_writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace quilbar::prep {
namespace {

constexpr std::size_t handOnSize = 1 << 16;

void Failed(PlotWriter& w) {
    if (!w.writeFailed) w.writeError = errno != 0 ? errno : EIO;
    w.writeFailed = true;
}

void WriteAll(PlotWriter& w, const char* data, std::size_t size) {
    while (size > 0 && !w.writeFailed) {
        const ssize_t n = ::write(w.fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            Failed(w);
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void HandOn(PlotWriter& w) {
    if ((w.file == nullptr && w.fd < 0) || w.text->empty()) return;
    if (w.file != nullptr) {
        errno = 0;
        if (std::fwrite(w.text->data(), 1, w.text->size(), w.file) != w.text->size()) Failed(w);
    } else {
        WriteAll(w, w.text->data(), w.text->size());
    }
    w.text->clear();
}

void EndLine(PlotWriter& w) {
    if (w.lineLength == 0) return;
    // The line's end goes in the room after it, for one append.
    w.line[static_cast<std::size_t>(w.lineLength)] = '\r';
    w.line[static_cast<std::size_t>(w.lineLength) + 1] = '\n';
    w.text->append(w.line.data(), static_cast<std::size_t>(w.lineLength) + 2);
    w.lineLength = 0;
    if (w.text->size() >= handOnSize) HandOn(w);
}

// Checks no bounds: callers make room first, with EndLine if need be.
void Append(PlotWriter& w, std::string_view s) {
    std::memcpy(w.line.data() + w.lineLength, s.data(), s.size());
    w.lineLength += static_cast<int>(s.size());
}

void ClosePairs(PlotWriter& w) {
    if (!w.pairsOpen) return;
    Append(w, ";");   // room for it is always kept while pairs are open
    w.pairsOpen = false;
}

// The digits of 0 to tabledWhole - 1 from the low byte on, and in the top byte their count:
// the plot area's coordinates with one load, and no chain of divisions to wait for.
constexpr int tabledWhole = 1 << 14;
constexpr std::array<std::uint64_t, tabledWhole> BuildWholeDigits() {
    std::array<std::uint64_t, tabledWhole> table{};
    for (int k = 0; k < tabledWhole; ++k) {
        std::uint64_t digits = 0;   // from the last digit on, each shifting those after it up
        int count = 0;
        int rest = k;
        do {
            digits = digits << 8 | static_cast<std::uint64_t>('0' + rest % 10);
            ++count;
            rest /= 10;
        } while (rest > 0);
        table[static_cast<std::size_t>(k)] = digits | static_cast<std::uint64_t>(count) << 56;
    }
    return table;
}
constexpr std::array<std::uint64_t, tabledWhole> wholeDigits = BuildWholeDigits();

// Writes v in decimal at out and returns the end (eight bytes at out must be writable).
char* FormatWhole(int v, char* out) {
    if (v < 0 || v >= tabledWhole || std::endian::native != std::endian::little) return std::to_chars(out, out + 12, v).ptr;
    const std::uint64_t entry = wholeDigits[static_cast<std::size_t>(v)];
    std::memcpy(out, &entry, sizeof entry);
    return out + (entry >> 56);
}

// Room for what FormatPair writes, bytes stored beyond the pair included.
constexpr std::size_t pairRoom = 32;
static_assert(maxLineLength + 1 + pairRoom <= std::tuple_size_v<decltype(PlotWriter::line)>);

int FormatPair(PlotterPoint p, char* out) {
    char* end = FormatWhole(p.x, out);
    *end++ = ',';
    end = FormatWhole(p.y, end);
    return static_cast<int>(end - out);
}

// Adds p to the open PD, or starts a new PD with it.
void AppendDrawnPoint(PlotWriter& w, PlotterPoint p) {
    char pair[1 + pairRoom];
    int n = 0;
    if (w.pairsOpen) {
        // Formatted in place: when it does not fit, what was written beyond the line is not
        // part of it. It is formatted again for the next line rather than read back, which
        // would wait for the stores just made.
        char* at = w.line.data() + w.lineLength;
        *at = ',';
        n = FormatPair(p, at + 1);
        if (w.lineLength + n + 2 <= maxLineLength) {
            w.lineLength += n + 1;
            return;
        }
    }
    n = FormatPair(p, pair + 1);
    ClosePairs(w);
    if (w.lineLength + 2 + n + 1 > maxLineLength) EndLine(w);
    Append(w, "PD");
    w.drew = true;
    Append(w, std::string_view(pair + 1, static_cast<std::size_t>(n)));
    w.pairsOpen = true;
}

void PenAt(PlotWriter& w, PlotterPoint p, int penState) {
    w.rasterKnown = true;
    w.raster = p;
    w.penState = penState;
    w.labelChain = false;
    w.penX = p.x;
    w.penY = p.y;
}

}  // namespace

void StartWriter(PlotWriter& writer, std::string* text, std::FILE* file, int fd) {
    writer = PlotWriter{};
    writer.text = text;
    writer.file = file;
    writer.fd = file == nullptr ? fd : -1;
}

void StartAtPen(PlotWriter& writer, PlotterPoint start) {
    writer.startPending = true;
    writer.start = start;
    writer.labelChain = true;
    writer.penX = start.x;
    writer.penY = start.y;
}

void WriteInstruction(PlotWriter& w, std::string_view instruction) {
    ClosePairs(w);
    if (w.lineLength + static_cast<int>(instruction.size()) > maxLineLength) EndLine(w);
    Append(w, instruction);
}

void WriteMove(PlotWriter& w, PlotterPoint p) {
    char move[48] = "PU";
    const int n = FormatPair(p, move + 2);
    move[2 + n] = ';';
    WriteInstruction(w, std::string_view(move, static_cast<std::size_t>(n + 3)));
    PenAt(w, p, 0);
    w.dotAtRaster = false;
    w.startPending = false;
}

void WriteLine(PlotWriter& w, PlotterPoint a, PlotterPoint b) {
    const bool atStart = w.rasterKnown && w.raster == a;
    if (w.startPending && w.start == a) {
        w.startPending = false;   // drawn on from QUILBAR's pen, wherever the plot before left it
    } else if (atStart && w.penState == 1) {
        if (a == b && w.dotAtRaster) return;
    } else if (!atStart || w.penState != 0) {
        WriteMove(w, a);
    }
    AppendDrawnPoint(w, b);
    PenAt(w, b, 1);
    w.dotAtRaster = true;
}

void FinishWriter(PlotWriter& w) {
    WriteInstruction(w, "EN;");
    EndLine(w);
    HandOn(w);
    errno = 0;
    if (w.file != nullptr && std::fflush(w.file) != 0) Failed(w);
}

// Needs 32 bytes at out; a number too long for them becomes "0". With 3 decimals, 12.5 gives
// "12.5" and 100 gives "100".
int FormatNumber(double v, int decimals, char* out) {
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(v * scale) / scale;
    if (rounded == 0.0) rounded = 0.0;   // no "-0"
    int n = std::snprintf(out, 32, "%.*f", decimals, rounded);
    if (n < 0 || n >= 32) {
        std::memcpy(out, "0", 2);
        return 1;
    }
    if (std::memchr(out, '.', static_cast<std::size_t>(n)) != nullptr) {
        while (n > 0 && out[n - 1] == '0') --n;
        if (n > 0 && out[n - 1] == '.') --n;
    }
    out[n] = '\0';
    return n;
}

}  // namespace quilbar::prep
