// The web build's entry points, called by the page's worker: the command line's plot of the
// files named on an argv the worker builds, and the paper preview of a printer stream fed in
// blocks, one page at a time.

#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dialogue/command_line.h"
#include "dialogue/main_sequence.h"
#include "host/devices.h"
#include "render/pixel_grid.h"
#include "render/printer_family.h"
#include "render/printer_interpreter.h"
#include "render/render_report.h"

using namespace quilbar;

extern "C" {

// quilbar's main with FILE arguments: the same command line, the same plot, the same exit
// status. The browser has no signals and no console, so the dialogue is not offered.
EMSCRIPTEN_KEEPALIVE int quilbar_plot(int argc, char** argv) {
    CommandLine options;
    std::string error;
    if (!ParseCommandLine(argc, argv, options, error) || options.files.empty()) {
        if (error.empty()) error = "a FILE to plot is needed";
        std::fprintf(stderr, "quilbar: %s\n%sTry 'quilbar --help' for more information.\n", error.c_str(), usageLine);
        return 2;
    }
    if (options.help || options.version) return 0;
    // The runtime starts with a umask of 0777, which would leave the printer file unreadable;
    // a process started from a shell has 022.
    ::umask(022);
    // Default-initialised as in main: the channels' blocks are filled before they are read.
    std::unique_ptr<Program> program(new Program);
    Devices& devices = program->devices;
    try {
        OpenDevices(devices, options.printerPath);
        const int status = RunCommandLine(*program, options);
        CommitPrinter(devices);
        ClosePrinter(devices);
        std::fflush(stderr);
        return status;
    } catch (const HostFailure& failure) {
        std::fprintf(stderr, "quilbar: %s\n", failure.what());
        ClosePrinter(devices);
        return 1;
    }
}

// One preview run, as quilbar-render draws its input: notices on standard error, and each
// completed sheet drawn into pixels, one byte a pixel (0 ink, 255 paper).
struct WebRender {
    std::optional<render::Family> family;
    int pixelsPerInch = 0;   // 0: the family's own grid
    render::PrinterState printer;
    render::PixelGrid grid;
    render::Report report;
    std::string lines;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> pixels;
    int pagesSeen = 0;
};

EMSCRIPTEN_KEEPALIVE WebRender* quilbar_render_new(int family, int pixelsPerInch) {
    auto* run = new WebRender;
    if (family >= 0 && family < render::familyCount) run->family = static_cast<render::Family>(family);
    if (pixelsPerInch >= render::minPixelsPerInch && pixelsPerInch <= render::maxPixelsPerInch) {
        run->pixelsPerInch = pixelsPerInch;
    }
    return run;
}

EMSCRIPTEN_KEEPALIVE void quilbar_render_free(WebRender* run) { delete run; }

// Starts the printer on the family given, or the one the stream's first bytes tell; false,
// said on standard error, when they tell none.
EMSCRIPTEN_KEEPALIVE int quilbar_render_start(WebRender* run, const std::uint8_t* head, int length) {
    render::Family family = render::Family::epson;
    if (run->family) {
        family = *run->family;
    } else {
        const auto found = render::RecognizeFamily(std::span(head, static_cast<std::size_t>(std::max(length, 0))));
        if (!found.found) {
            std::fputs("quilbar-render: cannot tell the printer family from the start of the stream (no start "
                       "sequence of epson, ibm, prowriter or okidata); give the family\n",
                       stderr);
            return 0;
        }
        family = found.family;
    }
    render::StartPrinter(run->printer, family);
    const render::FamilyGeometry& geometry = render::GeometryOf(family);
    run->grid = run->pixelsPerInch != 0 ? render::GridAt(geometry, run->pixelsPerInch) : render::FamilyGrid(geometry);
    return 1;
}

namespace {

void Tell(WebRender& run) {
    std::fputs(run.lines.c_str(), stderr);
    run.lines.clear();
}

void DrawPage(WebRender& run) {
    ++run.pagesSeen;
    const render::PixelGrid& grid = run.grid;
    run.row.resize(static_cast<std::size_t>(render::PixelRowBytes(grid)));
    run.pixels.resize(static_cast<std::size_t>(grid.width) * static_cast<std::size_t>(grid.height));
    std::uint8_t* out = run.pixels.data();
    for (int y = 0; y < grid.height; ++y) {
        render::DrawPixelRow(run.printer.page, grid, y, run.row);
        for (int x = 0; x < grid.width; ++x) {
            *out++ = (run.row[static_cast<std::size_t>(x / 8)] >> (7 - x % 8) & 1) != 0 ? 255 : 0;
        }
    }
}

}  // namespace

// Feeds bytes to the printer; stops after the byte that completes a sheet, which is then in
// the pixels. Returns the number of bytes taken.
EMSCRIPTEN_KEEPALIVE int quilbar_render_feed(WebRender* run, const std::uint8_t* bytes, int length) {
    for (int i = 0; i < length; ++i) {
        const render::Step step = render::FeedByte(run->printer, bytes[i]);
        if (step.notice.kind != render::NoticeKind::none) {
            render::AddNotice(run->report, step.notice, run->lines);
            Tell(*run);
        }
        if (!step.pageDone) continue;
        render::TellHeldRun(run->report, run->lines);
        Tell(*run);
        DrawPage(*run);
        return i + 1;
    }
    return length;
}

// The stream is over: true when a last sheet, begun and never ended, is now in the pixels.
EMSCRIPTEN_KEEPALIVE int quilbar_render_end(WebRender* run) {
    const render::StreamEnd end = render::EndStream(run->printer);
    render::AddNotice(run->report, end.cut, run->lines);
    render::CloseReport(run->report, run->lines);
    if (end.lastPage) {
        run->lines += "quilbar-render: the stream ends without a form feed; its last page is page " +
                      std::to_string(run->printer.pageNumber) + "\n";
    }
    Tell(*run);
    if (end.lastPage) DrawPage(*run);
    return end.lastPage ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int quilbar_render_pages(const WebRender* run) { return run->pagesSeen; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* quilbar_render_pixels(const WebRender* run) { return run->pixels.data(); }
EMSCRIPTEN_KEEPALIVE int quilbar_render_width(const WebRender* run) { return run->grid.width; }
EMSCRIPTEN_KEEPALIVE int quilbar_render_height(const WebRender* run) { return run->grid.height; }
EMSCRIPTEN_KEEPALIVE int quilbar_render_dpi(const WebRender* run) { return run->grid.pixelsPerInch; }

}  // extern "C"
