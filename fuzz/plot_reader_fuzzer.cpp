// Fuzz target: the plot file reader and the pair reader against plain models of them,
// request by request.
//
// They are the program's hottest path and worth making fast; this target holds any fast form
// to the plain algorithms: lines end at CR, LF or CR LF, Ctrl-Z or the physical end ends the
// file, a line keeps its first 80 characters (blanks after its end, element 1 at the last one
// that is neither blank nor 0), every request hands out at most 79 characters, a counted
// number of them or everything up to a stop character, crossing line ends; a pair is two
// collections up to ';' or ',' with the separator between them read, each number built digit
// by digit in single precision.
//
// Input: the plot file, then the requests (taken from the end of the input): each byte picks
// a count of 1 to 3, a stop set of the interpreter's (";," ";" ":" ETX) or one of any byte, or
// a pair; and the capacity of the receiving buffer (1, 2 or 79 characters, as the
// interpreter's are).

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dialogue/chars.h"
#include "dialogue/devices.h"
#include "interp/number_parsing.h"
#include "plotfile/plot_file_reader.h"

namespace {

using namespace quilbar;

constexpr int lineChars = 80;
constexpr std::uint8_t carriageReturn = 0x0D;
constexpr std::uint8_t lineFeed = 0x0A;
constexpr std::uint8_t endOfFileMark = 0x1A;

// The plain model: the file as one string, and the current line held as the reader holds it.
struct ModelReader {
    std::string_view file;
    std::size_t pos = 0;
    bool fileEnded = false;
    std::array<std::int16_t, lineChars + 2> line{0, 1};
    int linePos = 81;
    int lineEnd = 81;
};

void ModelReadLine(ModelReader& m) {
    if (m.fileEnded) {
        m.line[1] = -1;
        return;
    }
    std::array<std::uint8_t, lineChars> kept{};
    int keptCount = 0;
    bool any = false;
    for (;;) {
        if (m.pos == m.file.size()) {
            m.fileEnded = true;
            break;
        }
        const auto c = static_cast<std::uint8_t>(m.file[m.pos++]);
        if (c == endOfFileMark) {
            m.fileEnded = true;
            break;
        }
        any = true;
        if (c == carriageReturn) {
            if (m.pos < m.file.size() && static_cast<std::uint8_t>(m.file[m.pos]) == lineFeed) ++m.pos;
            break;
        }
        if (c == lineFeed) break;
        if (keptCount < lineChars) kept[static_cast<std::size_t>(keptCount++)] = c;
    }
    if (!any) {
        m.line[1] = -1;
        m.fileEnded = true;
        return;
    }
    int last = 1;
    for (int i = 1; i <= lineChars; ++i) {
        const std::int16_t code = i <= keptCount ? kept[static_cast<std::size_t>(i - 1)] : ' ';
        m.line[static_cast<std::size_t>(i + 1)] = code;
        if (code != ' ' && code != 0) last = i + 1;
    }
    m.line[1] = static_cast<std::int16_t>(last);
}

// ReadPlotChars as its steps are written; out holds element 1 and the characters.
void ModelReadPlotChars(ModelReader& m, std::array<std::int16_t, 82>& out, int capacity,
                        const CharBuffer& stopSet, int mode) {
    if (m.lineEnd < 0) {
        out[1] = -1;
        return;
    }
    const int limit = capacity + 1 < lineChars ? capacity + 1 : lineChars;
    int n = 1;
    for (;;) {
        if (m.linePos >= m.lineEnd) {
            ModelReadLine(m);
            m.lineEnd = m.line[1];
            m.linePos = 1;
            if (m.lineEnd < 0) {
                out[1] = -1;
                return;
            }
        }
        if (n >= limit) break;
        const std::int16_t next = m.line[static_cast<std::size_t>(m.linePos + 1)];
        if (mode == -1) {
            bool stop = false;
            for (int k = 2; k <= stopSet.last(); ++k) stop = stop || stopSet[k] == next;
            if (stop) break;
        }
        ++n;
        ++m.linePos;
        out[static_cast<std::size_t>(n)] = next;
        if (mode > 0 && n >= mode + 1) break;
    }
    out[1] = static_cast<std::int16_t>(n);
}

using Chars = std::array<std::int16_t, 82>;

// Next signed integer behind the first pos of count characters, 16 bits wrapping.
std::int16_t ModelParseInteger(const Chars& buf, int count, int& pos) {
    bool negative = false;
    int k = pos + 1;
    while (k <= count && !(buf[static_cast<std::size_t>(k + 1)] >= '0' && buf[static_cast<std::size_t>(k + 1)] <= '9')) {
        if (buf[static_cast<std::size_t>(k + 1)] == '-') negative = true;
        ++k;
    }
    if (k > count) return 0;
    std::uint16_t value = 0;
    while (k <= count && buf[static_cast<std::size_t>(k + 1)] >= '0' && buf[static_cast<std::size_t>(k + 1)] <= '9') {
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(buf[static_cast<std::size_t>(k + 1)] - '0'));
        ++k;
    }
    if (negative) value = static_cast<std::uint16_t>(0u - value);
    pos = k;
    return static_cast<std::int16_t>(value);
}

void ModelParseReal(float& value, const Chars& buf) {
    const int count = buf[1] - 1;
    float sign = 1.0f, mantissa = 0.0f, fraction = 0.0f;
    int k = 1;
    for (;; ++k) {
        if (k > count) return;
        const std::int16_t c = buf[static_cast<std::size_t>(k + 1)];
        if (c == '-') sign = -1.0f;
        if (c == '.' || (c >= '0' && c <= '9')) break;
    }
    for (; k <= count; ++k) {
        const std::int16_t c = buf[static_cast<std::size_t>(k + 1)];
        if (c == '.') {
            fraction = 1.0f;
        } else if (c == 'E' || c == 'e') {
            int at = k;
            const std::int16_t exponent = ModelParseInteger(buf, count, at);
            // At most 50 factors change a float from 1 to 0 or infinity; the rest leave it.
            for (int i = 0; i < exponent && i < 100; ++i) sign = sign * 10.0f;
            for (int i = 0; i < -exponent && i < 100; ++i) sign = sign * 0.1f;
            break;
        } else if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10.0f + static_cast<float>(c - '0');
            if (fraction != 0.0f) fraction = fraction * 0.1f;
        } else {
            break;
        }
    }
    if (fraction == 0.0f) fraction = 1.0f;
    value = (mantissa * sign) * fraction;
}

void ModelReadPair(ModelReader& m, const CharBuffer& separators, float& X, float& Y) {
    Chars token{}, one{};
    for (;;) {
        ModelReadPlotChars(m, token, 79, separators, -1);
        if (token[1] < 0) {
            X = fileEndMark;
            return;
        }
        if (token[1] > 1) break;
        ModelReadPlotChars(m, one, 1, separators, 1);
        if (one[1] < 0) {
            X = fileEndMark;
            return;
        }
        if (one[2] == ';') {
            X = listEndMark;
            return;
        }
    }
    ModelParseReal(X, token);
    ModelReadPlotChars(m, one, 1, separators, 1);
    if (one[1] < 0) {
        X = fileEndMark;
        return;
    }
    ModelReadPlotChars(m, token, 79, separators, -1);
    if (token[1] < 0) {
        X = fileEndMark;
        return;
    }
    ModelParseReal(Y, token);
}

bool Same(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// libFuzzer calls a free function per input, so the devices (with their blocks) live in one
// harness made at start-up.
struct Harness {
    Devices devices;
    PlotFileReader reader;
    NumberReader numbers;
    ModelReader model;
    std::string printerBytes;
    std::string consoleBytes;
};

Harness* harness = nullptr;

[[noreturn]] void Fail(const char* what, int request, int a, int b) {
    std::fprintf(stderr, "plot_reader_fuzzer: request %d: %s (%d, model %d)\n", request, what, a, b);
    std::abort();
}

void SetStops(CharBuffer& set, std::string_view stops) {
    set.clear();
    for (char c : stops) {
        set[set.last() + 1] = static_cast<std::uint8_t>(c);
        set[1] = static_cast<std::int16_t>(set.last() + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness = new Harness();
    OpenMemoryDevices(harness->devices, harness->printerBytes, harness->consoleBytes, {});
    SetupNumberReader(harness->numbers);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = *harness;
    FuzzedDataProvider input(data, size);
    const std::string file = input.ConsumeRandomLengthString();

    OpenPlotFileFromMemory(h.devices, file);
    ResetPlotReader(h.reader);
    h.model = ModelReader{};
    h.model.file = file;

    CharBuffer stops(2);
    constexpr std::array<std::string_view, 4> stopSets = {";,", ";", ":", "\x03"};
    constexpr std::array<int, 3> capacities = {1, 2, 79};
    Chars expected{};
    float X = 0.0f, Y = 0.0f, modelX = 0.0f, modelY = 0.0f;
    // Once the requests run out, single characters are taken to the end of the file.
    const int requests = static_cast<int>(size) + 2 * lineChars;
    for (int request = 0; request < requests; ++request) {
        const std::uint8_t pick = input.remaining_bytes() > 0 ? input.ConsumeIntegral<std::uint8_t>() : 0;
        const int capacity = capacities[(pick >> 4) % capacities.size()];
        const int kind = pick & 0x0F;
        int mode = -1;
        if (kind == 15) {
            ReadPair(h.numbers, h.reader, h.devices, X, Y);
            ModelReadPair(h.model, h.numbers.separators, modelX, modelY);
            if (!Same(X, modelX)) Fail("first number", request, std::bit_cast<int>(X), std::bit_cast<int>(modelX));
            if (!Same(Y, modelY)) Fail("second number", request, std::bit_cast<int>(Y), std::bit_cast<int>(modelY));
            if (X == fileEndMark) break;
            continue;
        }
        if (kind < 3) {
            mode = kind + 1;
        } else if (kind < 3 + static_cast<int>(stopSets.size())) {
            SetStops(stops, stopSets[static_cast<std::size_t>(kind - 3)]);
        } else {
            const char any = static_cast<char>(input.remaining_bytes() > 0 ? input.ConsumeIntegral<std::uint8_t>() : 0);
            SetStops(stops, std::string_view(&any, 1));
        }
        CharBuffer out(capacity);
        ReadPlotChars(h.reader, h.devices, out, stops, static_cast<std::int16_t>(mode));
        ModelReadPlotChars(h.model, expected, capacity, stops, mode);
        if (out.last() != expected[1]) Fail("count", request, out.last(), expected[1]);
        for (int k = 2; k <= out.last(); ++k) {
            if (out[k] != expected[static_cast<std::size_t>(k)]) Fail("character", request, out[k], expected[static_cast<std::size_t>(k)]);
        }
        if (out.atEnd()) break;
    }
    ClosePlotFile(h.devices);
    return 0;
}
