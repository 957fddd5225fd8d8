// Micro-benchmarks of the per-character, per-dot and per-byte paths: the plot file reader,
// number parsing, PlotTo, the whole interpreter on text in memory, a label against a plain
// loop over its dots, one DumpImage per printer family and plot size, and the preview of the
// page each of them prints.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/devices.h"
#include "interp/command_interpreter.h"
#include "interp/number_parsing.h"
#include "interp/plot_space.h"
#include "labels/label_drawing.h"
#include "labels/stroke_font.h"
#include "plot_generator.h"
#include "plotfile/plot_file_reader.h"
#include "printer/printer_dump.h"
#include "raster/dot_coordinates.h"
#include "raster/line_rasterizer.h"
#include "raster/raster_image.h"
#include "render/page_png.h"
#include "render/pixel_grid.h"
#include "render/printer_interpreter.h"

namespace {

using namespace quilbar;
using bench::PlotKind;

// Times the plotting path in stages, from reading characters out of a text in memory to encoding a
// preview page. Apart from number parsing, each benchmark works on a Bench on the heap, whose
// devices, reader, canvas and interpreter pass the data along. Those that read plot text reopen it
// in every iteration, because a pass runs it to its end. The printer and preview benchmarks
// interpret a drawing once, untimed, and repeat only their last stage.
constexpr long long textBytes = 4'000'000;

// The first call builds all three texts, whichever kind it asks for, so callers fetch theirs
// before the timing loop. The reference stays valid for the rest of the run. A kind without a case
// of its own gets the drawing text.
const std::string& PlotText(PlotKind kind) {
    static const std::string drawing = bench::MakePlotText(PlotKind::drawing, textBytes, 19830728u);
    static const std::string labels = bench::MakePlotText(PlotKind::labels, textBytes, 19830729u);
    static const std::string vectors = bench::MakePlotText(PlotKind::vectors, textBytes, 19830730u);
    switch (kind) {
        case PlotKind::labels: return labels;
        case PlotKind::vectors: return vectors;
        default: return drawing;
    }
}

// Everything one plot needs, on the heap: the device blocks are large.
struct Bench {
    // Declared before devices, which write into them, so they are constructed earlier and
    // destroyed later.
    std::string printerBytes, consoleBytes;
    Devices devices;
    PlotFileReader reader;
    Canvas canvas;
    CommandInterpreter interpreter;

    Bench() { OpenMemoryDevices(devices, printerBytes, consoleBytes, {}); }

    // Starts a pass over text. The reader is reset along with the open, so that nothing from the
    // previous pass carries over.
    void Open(const std::string& text) {
        OpenPlotFileFromMemory(devices, text);
        ResetPlotReader(reader);
    }

    // Runs a whole plot. printerAnswer picks both the image size and the row of scales: 3 and 4
    // give 480 by 322 dots, other answers 432 by 357.
    void Interpret(const std::string& text, std::int16_t printerAnswer, std::int16_t sizeCode) {
        const bool okidata = printerAnswer == 3 || printerAnswer == 4;
        const std::int16_t width = okidata ? 480 : 432;
        const std::int16_t height = okidata ? 322 : 357;
        // Done on every call, so BM_InterpretPlotFile times the image set-up together with the
        // interpretation.
        SetupImage(canvas.image, sizeCode, width, height);
        Open(text);
        // Answers count from 1 and rows from 0, so answer 1 takes row 0. An answer of 0 would
        // become a huge index after the cast.
        InterpretPlotFile(interpreter, PlotIO{devices, reader, canvas}, width, height,
                          printerScales[static_cast<std::size_t>(printerAnswer - 1)]);
    }
};

// Shows the layout of a CharBuffer: element 1 holds the index of the last character and the text
// begins at element 2. Two separators therefore fill 2 and 3, and element 1 is 3.
CharBuffer Separators() {
    CharBuffer set(2);
    set[2] = ';';
    set[3] = ',';
    set[1] = 3;
    return set;
}

// The reader as the number parser drives it: a collection up to the next separator, then the
// separator itself.
void BM_ReadPlotChars_Collect(benchmark::State& state) {
    const std::string& text = PlotText(PlotKind::drawing);
    auto b = std::make_unique<Bench>();
    const CharBuffer separators = Separators();
    CharBuffer token(79), one(1);
    for (auto _ : state) {
        b->Open(text);
        for (;;) {
            // This call leaves the separator unread, so the one-character call below must take it
            // before the next collection can move on. The text can end in either call, hence a
            // test after each.
            ReadPlotChars(b->reader, b->devices, token, separators, -1);
            if (token.atEnd()) break;
            ReadPlotChars(b->reader, b->devices, one, separators, 1);
            if (one.atEnd()) break;
        }
        benchmark::DoNotOptimize(token);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadPlotChars_Collect)->Unit(benchmark::kMillisecond);

// One character a call, the way commands are read.
void BM_ReadPlotChars_One(benchmark::State& state) {
    const std::string& text = PlotText(PlotKind::drawing);
    auto b = std::make_unique<Bench>();
    const CharBuffer separators = Separators();
    CharBuffer one(1);
    for (auto _ : state) {
        b->Open(text);
        std::int64_t sum = 0;
        for (;;) {
            ReadPlotChars(b->reader, b->devices, one, separators, 1);
            if (one.atEnd()) break;
            // Adding up the characters gives every read a visible use; element 2 is the first and
            // only character of this buffer.
            sum += one[2];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadPlotChars_One)->Unit(benchmark::kMillisecond);

void BM_ParseReal(benchmark::State& state) {
    // Covers whole numbers, decimals, a sign, an exponent and surrounding blanks.
    const char* const texts[] = {"1234", "7650", "56.25", "-0.5", "0.16", "10300", "1e3", " 42 ", "2500.00"};
    std::vector<CharBuffer> tokens;
    for (const char* t : texts) {
        CharBuffer buf(79);
        buf.clear();
        for (const char* c = t; *c != '\0'; ++c) {
            // Appends one character: it is stored past the last one, then element 1 moves up to
            // it. "1234" fills elements 2 to 5 and leaves 5 in element 1.
            buf[buf.last() + 1] = static_cast<std::int16_t>(*c);
            buf[1] = static_cast<std::int16_t>(buf.last() + 1);
        }
        tokens.push_back(buf);
    }
    float value = 0.0f;
    for (auto _ : state) {
        for (const CharBuffer& token : tokens) {
            ParseReal(value, token, 0);
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tokens.size()));
}
BENCHMARK(BM_ParseReal);

void BM_ReadPair(benchmark::State& state) {
    const std::string& text = PlotText(PlotKind::vectors);
    auto b = std::make_unique<Bench>();
    NumberReader numbers;
    SetupNumberReader(numbers);
    // Runs on over all iterations, so it is reported below without multiplying by their number.
    // Each call that does not report the end of the file counts as one item.
    std::int64_t pairs = 0;
    for (auto _ : state) {
        b->Open(text);
        float x = 0.0f, y = 0.0f;
        while (ReadPair(numbers, b->reader, b->devices, x, y) != PairRead::fileEnded) ++pairs;
        benchmark::DoNotOptimize(y);
    }
    state.SetItemsProcessed(pairs);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadPair)->Unit(benchmark::kMillisecond);

// Pen-down moves to points state.range(0) dots at most away in each axis, from a fixed list.
void BM_PlotTo(benchmark::State& state) {
    const int reach = static_cast<int>(state.range(0));
    auto b = std::make_unique<Bench>();
    SetupImage(b->canvas.image, 8, 432, 357);
    std::vector<std::pair<int, int>> points;
    std::uint64_t seed = 12345;
    int x = 200, y = 150;
    for (int i = 0; i < 4096; ++i) {
        // A linear congruential step that relies on unsigned 64-bit wraparound. With the fixed
        // start value every run draws the same points.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // Takes high bits, because the low bits of such a generator repeat after short periods.
        // For a reach of 8 the remainder is 0 to 16, which gives steps of -8 to 8.
        const int dx = static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(2 * reach + 1)) - reach;
        const int dy = static_cast<int>((seed >> 45) % static_cast<std::uint64_t>(2 * reach + 1)) - reach;
        x = (x + dx + 432) % 432;
        y = (y + dy + 357) % 357;
        points.emplace_back(x, y);
    }
    for (auto _ : state) {
        // Neither the image nor the rasterizer is set up again between iterations, so later passes
        // draw over dots already set.
        for (const auto& [px, py] : points) PlotTo(b->canvas.rasterizer, b->canvas.image, px, py, 1);
        benchmark::DoNotOptimize(b->canvas.image.bits.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
}
BENCHMARK(BM_PlotTo)->Arg(1)->Arg(8)->Arg(400);

// The interpreter on a plot file in memory: reader, numbers, scaling, lines and labels.
void BM_InterpretPlotFile(benchmark::State& state) {
    // A further kind needs a text in PlotText and a name in the label below, besides its
    // registration.
    const auto kind = static_cast<PlotKind>(state.range(0));
    const std::string& text = PlotText(kind);
    auto b = std::make_unique<Bench>();
    for (auto _ : state) {
        b->Interpret(text, 1, 8);
        benchmark::DoNotOptimize(b->canvas.image.bits.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetLabel(kind == PlotKind::drawing ? "drawing" : kind == PlotKind::labels ? "labels" : "vectors");
}
BENCHMARK(BM_InterpretPlotFile)
    ->Arg(static_cast<int>(PlotKind::drawing))
    ->Arg(static_cast<int>(PlotKind::labels))
    ->Arg(static_cast<int>(PlotKind::vectors))
    ->Unit(benchmark::kMillisecond);

// A label's text against a plain loop of PenWalk over the same dots, worked out beforehand:
// what the glyphs cost above the lines they draw. Arg: 0 the label, 1 the plain loop.
void BM_DrawLabel(benchmark::State& state) {
    const bool plain = state.range(0) == 1;
    auto b = std::make_unique<Bench>();
    SetupImage(b->canvas.image, 8, 432, 357);
    // A direction off both axes, together with the slant, makes each glyph point depend on all
    // four factors of the transform.
    float dirY = -5.0f, dirX = 7.0f;
    LabelTransform transform;
    SetupLabelTransform(transform, 9.0f, 0.75f, dirY, dirX, 0.2f, 432, 357, 720.0f, 968.0f);
    const std::string codes = "QUILBAR 1983, 0.0312 rows/unit: A-Z a-z {}@#";
    CharBuffer text(79);
    for (const char c : codes) {
        // The cast to unsigned char keeps codes above 127 from turning negative where char is
        // signed.
        text[text.last() + 1] = static_cast<unsigned char>(c);
        text[1] = static_cast<std::int16_t>(text.last() + 1);
    }
    struct Dot { std::int32_t x, y; bool draw; };
    std::vector<Dot> dots;
    // Must equal the start position handed to DrawLabel below, or the two variants would draw
    // different dots.
    float ox = 20.0f, oy = 300.0f;
    for (const char c : codes) {
        int count = 0;
        const GlyphPoint* const points = GlyphPointsOfCode(static_cast<unsigned char>(c), count);
        for (int i = 0; i < count; ++i) {
            const float u = static_cast<float>(points[i].u);
            const float v = static_cast<float>(points[i].v);
            // Applies the transform to a glyph point and truncates to a dot; pen value 1 marks a
            // point reached with the pen down.
            dots.push_back({TruncToDot(ox + ((transform.xu * u) + (transform.xv * v))),
                            TruncToDot(oy + ((transform.yu * u) + (transform.yv * v))), points[i].pen == 1});
        }
        // The advance applies even when a code has no points, and in both axes because the line of
        // text is tilted.
        ox = ox + transform.advanceX;
        oy = oy + transform.advanceY;
    }
    LineRasterizer rasterizer;
    for (auto _ : state) {
        if (plain) {
            PenWalk walk(rasterizer, b->canvas.image);
            for (const Dot& dot : dots) walk.MoveTo(dot.x, dot.y, dot.draw);
            // Hands the walk's state back to the rasterizer, from which the next iteration's walk
            // starts.
            walk.Store(rasterizer);
        } else {
            DrawLabel(transform, rasterizer, b->canvas.image, 20, 300, text);
        }
        benchmark::DoNotOptimize(b->canvas.image.bits.data());
        // Makes the compiler treat the image's dots as read, so the drawing cannot be dropped.
        benchmark::ClobberMemory();
    }
    // Both variants report the same number of dots, so their item rates compare directly.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(dots.size()));
    state.SetLabel(plain ? "plain loop" : "label");
}
BENCHMARK(BM_DrawLabel)->Arg(0)->Arg(1);

// One copy of a drawn image, collected in memory. Args: printer answer (1 Epson, 2 Prowriter,
// 3 Okidata, 5 IBM) and plot size (1 quarter, 2 full).
void BM_DumpImage(benchmark::State& state) {
    const auto answer = static_cast<std::int16_t>(state.range(0));
    const bool full = state.range(1) == 2;
    auto b = std::make_unique<Bench>();
    // The IBM has no row of its own here and is interpreted with the Epson's, row 1.
    const std::int16_t scaleRow = answer == 5 ? 1 : answer;
    // Size code 4 is the full plot and 8 the quarter one.
    b->Interpret(PlotText(PlotKind::drawing), scaleRow, full ? 4 : 8);
    const std::int16_t printerType = answer == 4 ? 3 : answer;
    // Reserved ahead, so that growing the string stays out of the timing as long as a copy fits in
    // 1 MiB.
    b->printerBytes.reserve(1 << 20);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Without this the copies would pile up and the size taken below would cover all of them.
        b->printerBytes.clear();
        DumpImage(b->devices, b->canvas.image, printerType);
        // Needed before the size is read, since output may still be waiting in the device.
        Flush(b->devices, Channel::printer);
        bytes = b->printerBytes.size();
        benchmark::DoNotOptimize(b->printerBytes.data());
    }
    // Counts printer bytes produced, not plot text read as in the reading benchmarks.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    static const char* const names[] = {"", "epson", "prowriter", "okidata", "", "ibm"};
    state.SetLabel(std::string(names[answer]) + (full ? " full" : " quarter"));
}
// Four answers by two sizes make eight runs.
BENCHMARK(BM_DumpImage)
    ->ArgsProduct({{1, 2, 3, 5}, {1, 2}})
    ->Unit(benchmark::kMicrosecond);

// The preview of one sheet: the page quilbar-render draws from a copy of the drawing as each
// family prints it, written as its PNG to /dev/null. Args as BM_DumpImage's (4 the Okidata 82).
// The Prowriter's own grid holds 11.6 times the pixels of the others' at one plot size.
void BM_PreviewPage(benchmark::State& state) {
    const auto answer = static_cast<std::int16_t>(state.range(0));
    const bool full = state.range(1) == 2;
    auto b = std::make_unique<Bench>();
    const std::int16_t scaleRow = answer == 5 ? 1 : answer;
    b->Interpret(PlotText(PlotKind::drawing), scaleRow, full ? 4 : 8);
    DumpImage(b->devices, b->canvas.image, answer == 4 ? 3 : answer);
    Flush(b->devices, Channel::printer);
    // Indexed by the answer, which starts at 1; the first entry only fills position 0.
    static constexpr render::Family families[] = {render::Family::epson, render::Family::epson, render::Family::prowriter,
                                                  render::Family::okidata, render::Family::okidata82, render::Family::ibm};
    const render::Family family = families[answer];
    auto printer = std::make_unique<render::PrinterState>();
    render::StartPrinter(*printer, family);
    bool done = false;
    // Stops at the first finished page, so that later bytes cannot change the page being timed.
    for (std::size_t i = 0; i < b->printerBytes.size() && !done; ++i) {
        done = render::FeedByte(*printer, static_cast<std::uint8_t>(b->printerBytes[i])).pageDone;
    }
    // Only a stream that ran out before its page was done has to be ended here.
    if (!done) render::EndStream(*printer);
    const render::PixelGrid grid = render::FamilyGrid(render::GeometryOf(family));
    // Opened once and discarding what it gets, so the timing covers drawing and encoding rather
    // than a disk.
    std::FILE* sink = std::fopen("/dev/null", "wb");
    std::string error;
    for (auto _ : state) {
        if (!render::WritePagePng(printer->page, grid, sink, error)) state.SkipWithError(error.c_str());
    }
    std::fclose(sink);
    // Items are pixels, which makes the rates of grids of different size comparable. The product
    // is formed in 64 bits.
    state.SetItemsProcessed(state.iterations() * std::int64_t{grid.width} * grid.height);
    static const char* const names[] = {"", "epson", "prowriter", "okidata", "okidata82", "ibm"};
    state.SetLabel(std::string(names[answer]) + (full ? " full" : " quarter"));
}
BENCHMARK(BM_PreviewPage)
    ->ArgsProduct({{1, 2, 3, 4, 5}, {1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, so this file cannot be linked into one program with the generator's.
BENCHMARK_MAIN();
