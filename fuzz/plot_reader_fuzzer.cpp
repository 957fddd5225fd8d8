// Fuzz target: the plot file reader against a plain model of it, request by request.
//
// The reader is the program's hottest path and is worth making fast; this target holds any
// fast form to the plain algorithm: lines end at CR, LF or CR LF, Ctrl-Z or the physical end
// ends the file, a line keeps its first 80 characters (blanks after its end, element 1 at the
// last one that is neither blank nor 0), and every request hands out at most 79 characters,
// a counted number of them or everything up to a stop character, crossing line ends.
//
// Input: the plot file, then the requests (taken from the end of the input): each byte picks
// a count of 1 to 3 or a stop set of the interpreter's (";," ";" ":" ETX) or one of any byte,
// and the capacity of the receiving buffer (1, 2 or 79 characters, as the interpreter's are).

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dialogue/chars.h"
#include "dialogue/devices.h"
#include "plotfile/plot_file_reader.h"

namespace {

using namespace quilbar;

constexpr int lineChars = 80;
constexpr std::uint8_t carriageReturn = 0x0D;
constexpr std::uint8_t lineFeed = 0x0A;
constexpr std::uint8_t endOfFileMark = 0x1A;

// The plain model: the file as one string, the current line as the description keeps it.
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

// libFuzzer calls a free function per input, so the devices (with their blocks) live in one
// harness made at start-up.
struct Harness {
    Devices devices;
    PlotFileReader reader;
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
    std::array<std::int16_t, 82> expected{};
    // Once the requests run out, single characters are taken to the end of the file.
    const int requests = static_cast<int>(size) + 2 * lineChars;
    for (int request = 0; request < requests; ++request) {
        const std::uint8_t pick = input.remaining_bytes() > 0 ? input.ConsumeIntegral<std::uint8_t>() : 0;
        const int capacity = capacities[(pick >> 4) % capacities.size()];
        const int kind = pick & 0x0F;
        int mode = -1;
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
