// Fuzz target: arbitrary bytes as a plot file, interpreted for every printer's scale row and
// geometry, and the image dumped for every printer family and both plot sizes into memory.
//
// Every input starts from the state of a fresh run; a second plot on the Epson row then
// interprets the same bytes again with the pen, the rasterizer and the command parameters as
// the first plot left them, as "ANOTHER" answered Y does. Besides the sanitizers, the target
// checks what must hold whatever the file says: the rasterizer stays inside the image, no dot
// lands outside the image's rows, and a dump has the length of its family and size (Okidata
// streams grow only by the doubled data bytes 3).
//
// The same bytes are also drawn with the plot file read ahead on other threads (with zero to
// three parser threads and zero to two drawer threads, chosen by the input's bytes) and must
// give the same image and leave the same state as the plain reader.
//
// The dump walks the image the same way whatever its dots are, except that the Okidata stream
// doubles every data byte 3; and under the sanitizers it costs ten times the interpretation.
// So one Okidata image is dumped in quarter size and the other in full size for every input,
// and every image in every family and size of its printer for one input in eight, chosen by
// the input's bytes so that a reproducer always repeats it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "dialogue/devices.h"
#include "dialogue/plot_file_read_ahead.h"
#include "interp/command_interpreter.h"
#include "interp/plot_space.h"
#include "plotfile/plot_file_reader.h"
#include "printer/printer_dump.h"
#include "raster/line_rasterizer.h"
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
    bool everyInput;
};

// One row per printer answer 1..4: its image's geometry and the dumps made from it.
struct PrinterRow {
    Geometry geometry;
    DumpKind dumps[4];
    int dumpCount;
};

constexpr PrinterRow printerRows[4] = {
    {{432, 357},
     {{epsonPrinter, quarterSize, false}, {epsonPrinter, fullSize, false}, {ibmPrinter, quarterSize, false},
      {ibmPrinter, fullSize, false}},
     4},
    {{432, 357}, {{prowriterPrinter, quarterSize, false}, {prowriterPrinter, fullSize, false}}, 2},
    {{480, 322}, {{okidataPrinter, quarterSize, true}, {okidataPrinter, fullSize, false}}, 2},
    {{480, 322}, {{okidataPrinter, fullSize, true}, {okidataPrinter, quarterSize, false}}, 2},
};

// libFuzzer calls a free function per input, so the run's records live in one harness made
// at start-up; nothing is allocated per input beyond the capture strings' first growth.
struct Harness {
    Devices devices;
    PlotFileReader reader;
    RasterImage image;
    LineRasterizer rasterizer;
    CommandInterpreter interpreter;
    PlotFileReadAhead readAhead;
    RasterImage plainImage;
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
    DumpImage(h.devices, h.image, family);
    Flush(h.devices, Channel::printer);
    return h.printerBytes.size();
}

void CheckImage(const Harness& h, const Geometry& g) {
    if (h.rasterizer.cx < 0 || h.rasterizer.cx >= g.width || h.rasterizer.cy < 0 || h.rasterizer.cy >= g.height) {
        Fail("rasterizer position outside the image", h.rasterizer.cx, h.rasterizer.cy);
    }
    const std::size_t used = static_cast<std::size_t>(g.width / 16) * static_cast<std::size_t>(g.height);
    for (std::size_t w = used; w < h.image.bits.size(); ++w) {
        if (h.image.bits[w] != 0) Fail("dot set behind the image's last row", static_cast<long long>(w), h.image.bits[w]);
    }
}

void DumpImages(Harness& h, const PrinterRow& row, bool everyFamily) {
    for (int d = 0; d < row.dumpCount; ++d) {
        const DumpKind& kind = row.dumps[d];
        if (!kind.everyInput && !everyFamily) continue;
        // The interpretation does not depend on the plot size; only the dump reads it.
        h.image.sizeCode = kind.sizeCode;
        const std::size_t length = Dump(h, kind.family);
        const std::size_t blank = h.blankLength[kind.family][kind.sizeCode];
        const bool fits = kind.family == okidataPrinter ? length >= blank : length == blank;
        if (!fits) Fail("dump length differs from a blank image's", static_cast<long long>(length),
                        static_cast<long long>(blank));
    }
}

void StartRun(Harness& h) {
    h.interpreter = CommandInterpreter{};
    h.rasterizer = LineRasterizer{};
}

void Plot(Harness& h, std::string_view file, const PrinterRow& row, int answer, bool everyFamily) {
    OpenPlotFileFromMemory(h.devices, file);
    ResetPlotReader(h.reader);
    SetupImage(h.image, quarterSize, row.geometry.width, row.geometry.height);
    InterpretPlotFile(h.interpreter, PlotIO{h.devices, h.reader, h.image, h.rasterizer}, row.geometry.width,
                      row.geometry.height, printerScales[static_cast<std::size_t>(answer - 1)]);
    ClosePlotFile(h.devices);
    CheckImage(h, row.geometry);
    DumpImages(h, row, everyFamily);
}

// Draws file once with the plain reader and once read ahead, from a fresh run each time, and
// compares what they leave.
void CheckReadAhead(Harness& h, std::string_view file, int parsers, int drawers) {
    const PrinterRow& row = printerRows[0];
    const auto draw = [&](RasterImage& image, bool ahead) {
        StartRun(h);
        h.readAhead.parsers = parsers;
        h.readAhead.drawers = drawers;
        h.devices.plotFile.readAhead = ahead ? &h.readAhead : nullptr;
        OpenPlotFileFromMemory(h.devices, file);
        ResetPlotReader(h.reader);
        SetupImage(image, quarterSize, row.geometry.width, row.geometry.height);
        InterpretPlotFile(h.interpreter, PlotIO{h.devices, h.reader, image, h.rasterizer}, row.geometry.width,
                          row.geometry.height, printerScales[0]);
        ClosePlotFile(h.devices);
        h.devices.plotFile.readAhead = nullptr;
    };
    draw(h.plainImage, false);
    const CommandInterpreter plain = h.interpreter;
    const LineRasterizer plainRasterizer = h.rasterizer;
    const CutLines plainCut = h.devices.plotFile.cut;
    draw(h.image, true);
    if (h.image.bits != h.plainImage.bits) Fail("read ahead, the image differs", parsers, 0);
    if (h.rasterizer.cx != plainRasterizer.cx || h.rasterizer.cy != plainRasterizer.cy) {
        Fail("read ahead, the rasterizer ends elsewhere", h.rasterizer.cx, plainRasterizer.cx);
    }
    if (h.interpreter.pen.penX != plain.pen.penX || h.interpreter.pen.penY != plain.pen.penY ||
        std::memcmp(&h.interpreter.parameters, &plain.parameters, sizeof plain.parameters) != 0) {
        Fail("read ahead, the pen or the parameters differ", h.interpreter.pen.penX, plain.pen.penX);
    }
    if (h.devices.plotFile.cut.lines != plainCut.lines || h.devices.plotFile.cut.characters != plainCut.characters) {
        Fail("read ahead, the long lines are counted otherwise", h.devices.plotFile.cut.lines, plainCut.lines);
    }
}

// FNV-1a, to pick the inputs whose images are dumped for every family.
std::uint32_t Hash(std::string_view bytes) {
    std::uint32_t hash = 2166136261u;
    for (char c : bytes) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    return hash;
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
            SetupImage(h.image, kind.sizeCode, row.geometry.width, row.geometry.height);
            h.blankLength[kind.family][kind.sizeCode] = Dump(h, kind.family);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = *harness;
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::uint32_t hash = Hash(file);
    const bool everyFamily = hash % 8 == 0;
    constexpr std::uint64_t parserChoices = PlotFileReadAhead::maxParsers + 1;
    constexpr std::uint64_t drawerChoices = PlotFileReadAhead::maxDrawers + 1;
    CheckReadAhead(h, file, static_cast<int>(hash / 8 % parserChoices),
                   static_cast<int>(hash / 8 / parserChoices % drawerChoices));
    for (int answer = 1; answer <= 4; ++answer) {
        StartRun(h);
        Plot(h, file, printerRows[answer - 1], answer, everyFamily);
        if (answer == 1) Plot(h, file, printerRows[0], 1, everyFamily);
    }
    return 0;
}
