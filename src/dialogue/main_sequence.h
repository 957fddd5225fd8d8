#pragma once
// The operator dialogue from the banner to the last "ANOTHER" answer.

#include <cstdint>

#include "drawing/canvas.h"
#include "host/chars.h"
#include "host/devices.h"
#include "interp/command_interpreter.h"
#include "plotfile/plot_file_reader.h"

namespace quilbar {

// What the dialogue keeps from one plot to the next.
struct MainSequence {
    CharBuffer answer{80};
    std::int16_t printerType = 1;     // 1 Epson, 2 Prowriter/C.Itoh, 3 Okidata; 5 IBM while printing
    std::int16_t printerAnswer = 1;   // row of the scale table, 1..4
    bool ibmPrinter = false;
    std::int16_t imageWidth = 432;
    std::int16_t imageHeight = 357;
    std::int16_t plotSize = 1;        // 1 quarter, 2 full
    std::int16_t sizeCode = 8;        // 8 quarter, 4 full
    std::int16_t copies = 1;
};

// The whole program's state: one of each subsystem's record.
struct Program {
    Devices devices;
    MainSequence dialogue;
    PlotFileReader reader;
    Canvas canvas;
    CommandInterpreter interpreter;
};

// Runs the dialogue on devices already opened, and returns the exit status: 0 at a normal
// end, 1 after the I/O error report or when a read of the console or of a plot file failed.
// Throws HostFailure when a device write fails.
int RunMainSequence(Program& program);

}  // namespace quilbar
