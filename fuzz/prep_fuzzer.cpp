// Fuzz target: quilbar-prep's conversion of any bytes, with and without --fit, given whole or
// in pieces. The input's first byte picks the options: bit 0 is --fit; bits 1 to 4, when not
// all 0, a piece size of 1 to 15 bytes. The rest is the plot file.
//
// Besides the sanitizers, the target checks what must hold whatever the file says:
//   - the output is in the short form with CR LF lines (ShortFormFault), every point on the
//     plot area;
//   - QUILBAR's own reader and interpreter read it to its final EN without cutting a line;
//   - fed in pieces, through a stdio stream as quilbar-prep writes its files, the converter
//     writes the same text as given the whole input at once;
//   - every notice is one line starting "quilbar-prep: ".
//
// Inputs are kept cheap (under the sanitizers a few thousand a second per worker): QUILBAR
// draws the output once, on the Epson's geometry, and nothing is dumped.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "drawing/canvas.h"
#include "host/devices.h"
#include "interp/command_interpreter.h"
#include "plotfile/plot_file_reader.h"
#include "prep/hpgl_converter.h"
#include "prep/short_form.h"
#include "raster/raster_image.h"

namespace {

using namespace quilbar;

// QUILBAR's records for reading a plot file, made once for the run, as libFuzzer calls a free
// function per input.
struct Quilbar {
    Devices devices;
    PlotFileReader reader;
    Canvas canvas;
    CommandInterpreter interpreter;
    std::string printerBytes, consoleBytes;
};

Quilbar& QuilbarRecords() {
    static Quilbar* const records = [] {
        auto* q = new Quilbar();
        OpenMemoryDevices(q->devices, q->printerBytes, q->consoleBytes, {});
        return q;
    }();
    return *records;
}

// The one use of QUILBAR's reader and interpreter: whether they read text to its final EN
// without cutting a line. At that EN the interpreter stops with the instruction's ';' the one
// character of the file it has not read.
bool QuilbarReadsToItsEnd(Quilbar& q, std::string_view text) {
    constexpr std::int16_t width = 432, height = 357;   // the Epson's image
    OpenPlotFileFromMemory(q.devices, text);
    ResetPlotReader(q.reader);
    q.interpreter = CommandInterpreter{};
    q.canvas.rasterizer = LineRasterizer{};
    SetupImage(q.canvas.image, 8, width, height);
    InterpretPlotFile(q.interpreter, PlotIO{q.devices, q.reader, q.canvas}, width, height, printerScales[0]);
    const bool atEnd = CharsLeftInLine(q.reader) == 1 && ReadPlotChar(q.reader, q.devices) == ';' &&
                       ReadPlotChar(q.reader, q.devices) < 0;
    const bool nothingCut = q.devices.plotFile.cut.lines == 0;
    ClosePlotFile(q.devices);
    return atEnd && nothingCut;
}

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "prep_fuzzer: %s: %s\n", what, detail.c_str());
    std::abort();
}

// The conversion as quilbar-prep makes it of a file: the input in pieces, the text handed on
// to a stdio stream as it grows.
std::string ConvertInPieces(std::string_view input, bool fit, std::size_t piece) {
    auto c = std::make_unique<prep::Converter>();
    const auto feed = [&] {
        for (std::size_t at = 0; at < input.size(); at += piece) prep::ConvertBytes(*c, input.substr(at, piece));
        prep::FinishConversion(*c);
    };
    prep::ConvertSettings settings;
    if (fit) {
        settings.measuring = true;
        prep::StartConversion(*c, settings);
        feed();
        settings.fit = prep::FitToPlotArea(c->extent);
        settings.measuring = false;
    }
    char* streamed = nullptr;
    std::size_t streamedSize = 0;
    std::FILE* stream = open_memstream(&streamed, &streamedSize);
    if (stream == nullptr) Fail("open_memstream", std::strerror(errno));
    std::string text;
    settings.text = &text;
    settings.file = stream;
    prep::StartConversion(*c, settings);
    feed();
    std::fclose(stream);
    std::string whole(streamed, streamedSize);
    std::free(streamed);
    if (c->writer.writeFailed || !text.empty()) Fail("the stream was not handed all of the text", std::to_string(text.size()));
    return whole;
}

void CheckNotices(std::string_view notices) {
    while (!notices.empty()) {
        const std::size_t end = notices.find('\n');
        if (end == std::string_view::npos) Fail("a notice without its line end", std::string(notices));
        const std::string_view line = notices.substr(0, end);
        if (line.substr(0, 14) != "quilbar-prep: ") Fail("a notice not from quilbar-prep", std::string(line));
        notices.remove_prefix(end + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool fit = (data[0] & 1) != 0;
    const std::size_t piece = (data[0] >> 1) & 15;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string notices;
    const std::string text = prep::ConvertText(input, fit, &notices);
    if (auto fault = prep::ShortFormFault(text, prep::LineEnds::crLf)) Fail("not in the short form", *fault);
    if (!prep::PointsInsidePlotArea(text)) Fail("a point outside the plot area", text);
    if (!QuilbarReadsToItsEnd(QuilbarRecords(), text)) Fail("QUILBAR does not read it to its EN", text);
    CheckNotices(notices);
    if (piece > 0 && ConvertInPieces(input, fit, piece) != text) Fail("in pieces the text differs", std::to_string(piece));
    return 0;
}
