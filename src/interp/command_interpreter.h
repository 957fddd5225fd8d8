#pragma once
// The command interpreter: the plot file's two-letter commands turned into lines and labels.

#include <array>
#include <cstdint>

#include "drawing/canvas.h"
#include "host/chars.h"
#include "host/devices.h"
#include "interp/misread.h"
#include "interp/number_parsing.h"
#include "interp/plot_space.h"
#include "labels/label_drawing.h"
#include "plotfile/plot_file_reader.h"

namespace quilbar {

// The pen, in image dots; it lives for the whole run.
struct PlotState {
    std::int32_t penX = 0;
    std::int32_t penY = 0;
    std::int16_t penDown = 0;
};

// Each command's own parameter variables; they live for the whole run and start at 0.0.
struct CommandParameters {
    float X = 0.0f, Y = 0.0f;           // PA, PU, PD
    float w = 0.0f, h = 0.0f;           // SI and SR share them
    float run = 0.0f, rise = 0.0f;      // DI
    float spaces = 0.0f, lines = 0.0f;  // CP
    float xmin = 0.0f, xmax = 0.0f, ymin = 0.0f, ymax = 0.0f;  // SC
};


// A reading that is to be given up where the 1983 reader would draw otherwise than the file
// means. With a table set, the plot ends at the first upper-case instruction the table
// marks, or at the first line longer than 80 characters; found then says where.
struct MisreadCheck {
    const MisreadTable* table = nullptr;
    bool found = false;
    std::array<char, 2> mnemonic{};   // '\0' '\0' for a line longer than 80 characters
    long long line = 0;
};

struct CommandInterpreter {
    PlotState pen;
    CommandParameters parameters;
    PlotSpace space;
    LabelState label;
    LabelTransform transform;
    NumberReader numbers;
    CharBuffer commandEnd{1};
    CharBuffer controlEnd{1};
    CharBuffer mnemonicTable{22};
    CharBuffer collected{79};
    MisreadCheck misread;
};

// What a plot is read from and drawn on.
struct PlotIO {
    Devices& devices;
    PlotFileReader& reader;
    Canvas& canvas;
};

// Interprets the plot file from where the reader stands to EN or its end, drawing on the
// canvas, whose image is set up for width x height, with the printer's scale row.
void InterpretPlotFile(CommandInterpreter& interp, PlotIO io, std::int16_t width,
                       std::int16_t height, const PrinterScale& row);

}  // namespace quilbar
