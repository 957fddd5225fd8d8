// Fuzz target: quilbar-prep's conversion of any bytes, with each fit mode, given whole or in
// pieces. The input's first byte picks the options: bit 0 is --fit (the fit always), bit 5
// the automatic fit (over bit 0); bits 1 to 4, when not all 0, a piece size of 1 to 15 bytes.
// The rest is the plot file.
//
// Besides the sanitizers, the target checks what must hold whatever the file says:
//   - the output is in the short form with CR LF lines (ShortFormFault: no control character
//     but DEL in a label's text), every point on the plot area;
//   - QUILBAR's own reader and interpreter read it to its final EN without cutting a line;
//   - fed in pieces with the same fit, through a stdio stream as the command line writes its
//     files, the converter writes the same text as given the whole input at once; read from
//     and written to file descriptors, ConvertFile writes it too;
//   - the automatic fit writes what the fit always or never writes, as it chose;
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

#include <sys/mman.h>
#include <unistd.h>

#include "drawing/canvas.h"
#include "host/devices.h"
#include "interp/command_interpreter.h"
#include "plotfile/plot_file_reader.h"
#include "prep/convert_file.h"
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

// The conversion with the fit ConvertFile chose, fed in pieces, the text handed on to a stdio
// stream as it grows.
std::string ConvertInPieces(std::string_view input, const prep::FitTransform& fit, std::size_t piece) {
    auto c = std::make_unique<prep::Converter>();
    char* streamed = nullptr;
    std::size_t streamedSize = 0;
    std::FILE* stream = open_memstream(&streamed, &streamedSize);
    if (stream == nullptr) Fail("open_memstream", std::strerror(errno));
    std::string text;
    prep::ConvertSettings settings;
    settings.fit = fit;
    settings.text = &text;
    settings.file = stream;
    prep::StartConversion(*c, settings);
    for (std::size_t at = 0; at < input.size(); at += piece) prep::ConvertBytes(*c, input.substr(at, piece));
    prep::FinishConversion(*c);
    std::fclose(stream);
    std::string whole(streamed, streamedSize);
    std::free(streamed);
    if (c->writer.writeFailed || !text.empty()) Fail("the stream was not handed all of the text", std::to_string(text.size()));
    return whole;
}

// ConvertFile from one memory file descriptor into another, as quilbar-prep converts files.
std::string ConvertThroughDescriptors(std::string_view input, prep::FitMode mode) {
    const int in = memfd_create("prep-in", MFD_CLOEXEC), out = memfd_create("prep-out", MFD_CLOEXEC);
    if (in < 0 || out < 0) Fail("memfd_create", std::strerror(errno));
    if (!input.empty() && ::write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) Fail("write", std::strerror(errno));
    prep::ConvertSource source;
    source.fd = in;
    prep::ConvertSink sink;
    sink.fd = out;
    const prep::ConvertResult result = prep::ConvertFile(source, sink, mode);
    if (!result.ok) Fail("ConvertFile between descriptors failed", std::to_string(result.readError) + " " + std::to_string(result.writeError));
    std::string text(static_cast<std::size_t>(::lseek(out, 0, SEEK_END)), '\0');
    if (!text.empty() && ::pread(out, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) Fail("pread", std::strerror(errno));
    ::close(in);
    ::close(out);
    return text;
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
    const prep::FitMode mode = (data[0] & 32) != 0 ? prep::FitMode::automatic : ((data[0] & 1) != 0 ? prep::FitMode::always : prep::FitMode::never);
    const std::size_t piece = (data[0] >> 1) & 15;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string text;
    prep::ConvertSource source;
    source.memory = input;
    prep::ConvertSink sink;
    sink.text = &text;
    const prep::ConvertResult result = prep::ConvertFile(source, sink, mode);
    if (!result.ok) Fail("ConvertFile in memory failed", std::to_string(result.readError) + " " + std::to_string(result.writeError));
    if (auto fault = prep::ShortFormFault(text, prep::LineEnds::crLf)) Fail("not in the short form", *fault);
    if (!prep::PointsInsidePlotArea(text)) Fail("a point outside the plot area", text);
    if (!QuilbarReadsToItsEnd(QuilbarRecords(), text)) Fail("QUILBAR does not read it to its EN", text);
    if (result.drew != (text.find("PD") != std::string::npos || text.find("LB") != std::string::npos)) Fail("drew is not what the text draws", text);
    CheckNotices(prep::NoticeLines(result));
    if (mode == prep::FitMode::automatic) {
        std::string other;
        sink.text = &other;
        prep::ConvertFile(source, sink, result.fitted ? prep::FitMode::always : prep::FitMode::never);
        if (other != text) Fail("the automatic fit differs from the mode it chose", result.fitted ? "always" : "never");
    }
    if (piece > 0) {
        if (ConvertInPieces(input, result.fit, piece) != text) Fail("in pieces the text differs", std::to_string(piece));
        if (ConvertThroughDescriptors(input, mode) != text) Fail("through file descriptors the text differs", "");
    }
    return 0;
}
