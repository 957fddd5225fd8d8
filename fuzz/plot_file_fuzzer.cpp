// Fuzz target: arbitrary bytes as a plot file, interpreted on one printer's scale row and
// geometry and dumped for one of its families and sizes, into memory.
//
// The input's first byte picks the printer answer and the dump; the rest is the plot file.
// Every input starts from the state of a fresh run, and a second plot then interprets the same
// bytes again with the pen, the rasterizer and the command parameters as the first plot left
// them, as "ANOTHER" answered Y does. Besides the sanitizers, the target checks what must hold
// whatever the file says: the rasterizer stays inside the image, no dot lands outside the
// image's rows, and a dump has the length of its family and size (Okidata streams grow only by
// the doubled data bytes 3).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "drawing/canvas.h"
#include "host/devices.h"
#include "interp/command_interpreter.h"
#include "interp/plot_space.h"
#include "plotfile/plot_file_reader.h"
#include "printer/printer_dump.h"
#include "raster/raster_image.h"

namespace {

using namespace quilbar;

struct Geometry {
    std::int16_t width;
    std::int16_t height;
};

constexpr int quarterSize = 8;
constexpr int fullSize = 4;

struct DumpKind {
    std::int16_t family;
    std::int16_t sizeCode;
};

// One row per printer answer 1..4: its image's geometry and the dumps that can be made from it.
struct PrinterRow {
    Geometry geometry;
    DumpKind dumps[4];
    int dumpCount;
};

constexpr PrinterRow printerRows[4] = {
    {{432, 357},
     {{epsonPrinter, quarterSize}, {epsonPrinter, fullSize}, {ibmPrinter, quarterSize}, {ibmPrinter, fullSize}},
     4},
    {{432, 357}, {{prowriterPrinter, quarterSize}, {prowriterPrinter, fullSize}}, 2},
    {{480, 322}, {{okidataPrinter, quarterSize}, {okidataPrinter, fullSize}}, 2},
    {{480, 322}, {{okidataPrinter, fullSize}, {okidataPrinter, quarterSize}}, 2},
};

// libFuzzer calls a free function per input, so the run's records live in one harness made
// at start-up; nothing is allocated per input beyond the capture strings' first growth.
struct Harness {
    Devices devices;
    PlotFileReader reader;
    Canvas canvas;
    CommandInterpreter interpreter;
    std::string printerBytes;
    std::string consoleBytes;
    // Length of a blank image's stream, by family code and size code.
    std::size_t blankLength[6][quarterSize + 1] = {};
};

Harness* harness = nullptr;

[[noreturn]] void Fail(const char* what, long long a, long long b) {
    std::fprintf(stderr, "plot_file_fuzzer: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

std::size_t Dump(Harness& h, std::int16_t family) {
    h.printerBytes.clear();
    DumpImage(h.devices, h.canvas.image, family);
    Flush(h.devices, Channel::printer);
    return h.printerBytes.size();
}

void CheckImage(const Harness& h, const Geometry& g) {
    const LineRasterizer& at = h.canvas.rasterizer;
    if (at.cx < 0 || at.cx >= g.width || at.cy < 0 || at.cy >= g.height) {
        Fail("rasterizer position outside the image", at.cx, at.cy);
    }
    const std::size_t used = static_cast<std::size_t>(g.width / 16) * static_cast<std::size_t>(g.height);
    for (std::size_t w = used; w < h.canvas.image.bits.size(); ++w) {
        if (h.canvas.image.bits[w] != 0) Fail("dot set behind the image's last row", static_cast<long long>(w), h.canvas.image.bits[w]);
    }
}

void CheckDump(Harness& h, const DumpKind& kind) {
    // The interpretation does not depend on the plot size; only the dump reads it.
    h.canvas.image.sizeCode = kind.sizeCode;
    const std::size_t length = Dump(h, kind.family);
    const std::size_t blank = h.blankLength[kind.family][kind.sizeCode];
    const bool fits = kind.family == okidataPrinter ? length >= blank : length == blank;
    if (!fits) Fail("dump length differs from a blank image's", static_cast<long long>(length), static_cast<long long>(blank));
}

void Plot(Harness& h, std::string_view file, const PrinterRow& row, int answer) {
    OpenPlotFileFromMemory(h.devices, file);
    ResetPlotReader(h.reader);
    SetupImage(h.canvas.image, quarterSize, row.geometry.width, row.geometry.height);
    InterpretPlotFile(h.interpreter, PlotIO{h.devices, h.reader, h.canvas}, row.geometry.width, row.geometry.height,
                      printerScales[static_cast<std::size_t>(answer - 1)]);
    ClosePlotFile(h.devices);
    CheckImage(h, row.geometry);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness = new Harness();
    Harness& h = *harness;
    OpenMemoryDevices(h.devices, h.printerBytes, h.consoleBytes, {});
    h.printerBytes.reserve(1 << 20);
    for (const PrinterRow& row : printerRows) {
        for (int d = 0; d < row.dumpCount; ++d) {
            const DumpKind& kind = row.dumps[d];
            SetupImage(h.canvas.image, kind.sizeCode, row.geometry.width, row.geometry.height);
            h.blankLength[kind.family][kind.sizeCode] = Dump(h, kind.family);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Harness& h = *harness;
    // Bits 0-1: the printer answer 1..4; bits 2-3: which of its dumps is checked.
    const std::uint8_t pick = data[0];
    const int answer = 1 + (pick & 3);
    const PrinterRow& row = printerRows[answer - 1];
    const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
    h.interpreter = CommandInterpreter{};
    h.canvas.rasterizer = LineRasterizer{};
    Plot(h, file, row, answer);
    Plot(h, file, row, answer);
    CheckDump(h, row.dumps[(pick >> 2) % row.dumpCount]);
    return 0;
}
