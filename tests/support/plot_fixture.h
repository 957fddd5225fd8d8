#pragma once
// A plot file held in memory, with the devices, the reader and (for whole plots) the
// interpreter and the canvas around it, each record made as the program makes its own.

#include <cstdint>
#include <memory>
#include <string>

#include "drawing/canvas.h"
#include "host/devices.h"
#include "interp/command_interpreter.h"
#include "interp/plot_space.h"
#include "plotfile/plot_file_reader.h"
#include "raster/raster_image.h"

namespace quilbar::fixtures {

struct PlotFileInMemory {
    std::unique_ptr<Devices> devices = std::make_unique<Devices>();
    std::string text;   // the plot file's bytes: the channel reads them where they are
    std::string printer, console;
    PlotFileReader reader;

    PlotFileInMemory() { OpenMemoryDevices(*devices, printer, console, ""); }
    explicit PlotFileInMemory(std::string plotText) : PlotFileInMemory() { Open(std::move(plotText)); }

    // Opens plotText as the plot file, to be read from its first line.
    void Open(std::string plotText) {
        text = std::move(plotText);
        OpenPlotFileFromMemory(*devices, text);
        ResetPlotReader(reader);
    }
};

// Plots of one run: each Plot is the next one, on an image set up afresh, with the pen, the
// rasterizer and the command parameters as the plot before left them.
struct PlotRun : PlotFileInMemory {
    std::unique_ptr<CommandInterpreter> interp = std::make_unique<CommandInterpreter>();
    std::unique_ptr<Canvas> canvas = std::make_unique<Canvas>();
    std::int16_t width = 432;
    std::int16_t height = 357;
    const PrinterScale* row = &printerScales[0];

    PlotRun() = default;
    PlotRun(std::int16_t imageWidth, std::int16_t imageHeight, const PrinterScale& scaleRow)
        : width(imageWidth), height(imageHeight), row(&scaleRow) {}

    void Plot(std::string plotText) {
        Open(std::move(plotText));
        SetupImage(canvas->image, 8, width, height);
        InterpretPlotFile(*interp, PlotIO{*devices, reader, *canvas}, width, height, *row);
    }
};

}  // namespace quilbar::fixtures
