#pragma once
// The operator dialogue from the banner to the last "ANOTHER" answer.

#include <array>
#include <cstdint>
#include <string_view>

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

// The printer-type answers 1..5 by the names the command line takes for them.
inline constexpr std::array<std::string_view, 5> printerTypeNames = {"epson", "prowriter", "okidata92", "okidata82",
                                                                     "ibm"};

// The printer-type answer (1..5) that state was chosen with.
inline int PrinterTypeAnswer(const MainSequence& state) { return state.ibmPrinter ? 5 : state.printerAnswer; }

// The steps of a plot that the dialogue and the command line share.

// Takes a printer-type answer as the dialogue does (0 is 1, 5 is IBM): sets the printer type,
// the scale row and the image size. False for an answer outside 1..5, nothing changed then.
bool ChoosePrinter(MainSequence& state, std::int16_t answer);

// Takes a plot-size answer: 2 is full size, anything else quarter size.
void ChoosePlotSize(MainSequence& state, std::int16_t plotSize);

// Draws the open plot file into a fresh image: "PROCESSING PLOT FILE" without the text. Says
// on standard error, when notices hold, that lines of the file were cut at 80 characters.
void InterpretOpenPlot(Program& program, bool notices);

// Prints the image as many times as the copies say (at least once). In the dialogue each
// copy's "DUMPING IMAGE" is shown on the console, and each copy is committed to the printer
// file when it is complete; else the printer file is the caller's to commit. Meanwhile a
// signal stops the printing with the printer reading text again (PrintStopped is thrown).
void PrintCopies(Program& program, bool dialogue);

// Runs the dialogue on devices already opened, and returns the exit status: 0 at a normal
// end, 1 after the I/O error report or when a read of the console or of a plot file failed.
// Throws HostFailure when a device write fails.
int RunMainSequence(Program& program);

}  // namespace quilbar
