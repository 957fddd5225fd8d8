// Fuzz target: the plot file reader and the pair reading against a model of the reader that
// follows the request's steps one character at a time, request by request.
//
// The reader hands out characters in runs and the pair reading takes short fields straight
// from the line; this target holds both to the plain steps: lines end at CR, LF or CR LF,
// Ctrl-Z or the physical end ends the file, a line keeps its first 80 characters (blanks after
// its end, element 1 at the last one that is neither blank nor 0), every request hands out at
// most 79 characters, a counted number of them or everything up to a stop character, crossing
// line ends; a pair is two collections up to ';' or ',' with the separator between them read,
// each given to ParseReal. After every request the reader must stand where the model stands.
//
// Input: the plot file, then the requests (taken from the end of the input): each byte picks
// a count of 1 to 3, a stop set of the interpreter's (";," ";" ":" ETX) or one of any byte, a
// pair, the separator behind a pair, or a run of short pairs; and the capacity of the receiving
// buffer (1, 2 or 79 characters, as the interpreter's are).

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

#include "host/chars.h"
#include "host/devices.h"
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

// A collection of the model into a CharBuffer, for ParseReal.
CharBuffer Collected(const Chars& chars) {
    CharBuffer buf(79);
    buf[1] = chars[1];
    for (int k = 2; k <= chars[1]; ++k) buf[k] = chars[static_cast<std::size_t>(k)];
    return buf;
}

PairRead ModelReadPair(ModelReader& m, const CharBuffer& separators, float& X, float& Y) {
    Chars token{}, one{};
    for (;;) {
        ModelReadPlotChars(m, token, 79, separators, -1);
        if (token[1] < 0) {
            X = fileEndMark;
            return PairRead::fileEnded;
        }
        if (token[1] > 1) break;
        ModelReadPlotChars(m, one, 1, separators, 1);
        if (one[1] < 0) {
            X = fileEndMark;
            return PairRead::fileEnded;
        }
        if (one[2] == ';') {
            X = listEndMark;
            return PairRead::listEnded;
        }
    }
    ParseReal(X, Collected(token), 0);
    ModelReadPlotChars(m, one, 1, separators, 1);
    if (one[1] < 0) {
        X = fileEndMark;
        return PairRead::fileEnded;
    }
    ModelReadPlotChars(m, token, 79, separators, -1);
    if (token[1] < 0) {
        X = fileEndMark;
        return PairRead::fileEnded;
    }
    ParseReal(Y, Collected(token), 0);
    return X == listEndMark || X == fileEndMark ? PairRead::markerLeft : PairRead::pair;
}

// The characters up to the next separator dropped, then the separator; -1 at the end.
int ModelReadPairSeparator(ModelReader& m, const CharBuffer& separators) {
    Chars token{}, one{};
    ModelReadPlotChars(m, token, 79, separators, -1);
    if (token[1] < 0) return -1;
    ModelReadPlotChars(m, one, 1, separators, 1);
    return one[1] < 0 ? -1 : one[2];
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
    constexpr int pairRequest = 11, separatorRequest = 12, runRequest = 13;
    Chars expected{};
    float X = 0.0f, Y = 0.0f, modelX = 0.0f, modelY = 0.0f;
    // Once the requests run out, single characters are taken to the end of the file.
    const int requests = static_cast<int>(size) + 2 * lineChars;
    for (int request = 0; request < requests; ++request) {
        const std::uint8_t pick = input.remaining_bytes() > 0 ? input.ConsumeIntegral<std::uint8_t>() : 0;
        const int capacity = capacities[(pick >> 4) % capacities.size()];
        const int kind = pick & 0x0F;
        bool ended = false;
        if (kind == pairRequest) {
            const PairRead read = ReadPair(h.numbers, h.reader, h.devices, X, Y);
            if (read != ModelReadPair(h.model, h.numbers.separators, modelX, modelY)) Fail("pair end", request, 0, 0);
            if (!Same(X, modelX)) Fail("first number", request, std::bit_cast<int>(X), std::bit_cast<int>(modelX));
            if (!Same(Y, modelY)) Fail("second number", request, std::bit_cast<int>(Y), std::bit_cast<int>(modelY));
            ended = read == PairRead::fileEnded;
        } else if (kind == separatorRequest) {
            const int separator = ReadPairSeparator(h.numbers, h.reader, h.devices);
            const int modelSeparator = ModelReadPairSeparator(h.model, h.numbers.separators);
            if (separator != modelSeparator) Fail("separator", request, separator, modelSeparator);
            ended = separator < 0;
        } else if (kind == runRequest) {
            // The run stands for pairs each read with its separator, all but the last a ','.
            std::array<ShortPair, maxShortPairsInLine> pairs;
            std::int16_t end = 0;
            const int count = ReadShortPairRun(h.reader, pairs.data(), end);
            for (int k = 0; k < count; ++k) {
                float runX = 0.0f, runY = 0.0f;
                if (ModelReadPair(h.model, h.numbers.separators, runX, runY) != PairRead::pair) Fail("run pair", request, k, 0);
                const ShortPair& pair = pairs[static_cast<std::size_t>(k)];
                if (!Same(pair.x, runX) || !Same(pair.y, runY)) Fail("run pair's numbers", request, k, 0);
                const int separator = ModelReadPairSeparator(h.model, h.numbers.separators);
                const int expectedSeparator = k == count - 1 && end != 0 ? end : ',';
                if (separator != expectedSeparator) Fail("run separator", request, separator, expectedSeparator);
            }
        } else {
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
            ended = out.atEnd();
        }
        if (h.reader.linePos != h.model.linePos || h.reader.lineEnd != h.model.lineEnd) {
            Fail("the reader stands elsewhere", request, h.reader.linePos, h.model.linePos);
        }
        if (ended) break;
    }
    ClosePlotFile(h.devices);
    return 0;
}
