#pragma once
// The program's command line: the options, and the plots made from files named on it, with no
// question asked.

#include <cstdint>
#include <string>
#include <vector>

#include "dialogue/main_sequence.h"
#include "prep/convert_file.h"

namespace quilbar {

struct CommandLine {
    std::string printerPath = "quilbar.prn";   // "-": standard output
    std::int16_t printerType = 1;               // the dialogue's answers 1..5
    std::int16_t plotSize = 1;                  // 1 quarter, 2 full
    std::int16_t copies = 1;
    // Whether a file rewritten for QUILBAR is fitted to the plot area: automatic when part
    // of its drawing would fall outside it, or as --fit and --no-fit say.
    prep::FitMode fit = prep::FitMode::automatic;
    bool raw = false;     // every file is read as the dialogue reads it, none rewritten
    bool quiet = false;   // no progress or notice on standard error
    bool help = false;
    bool version = false;
    std::vector<std::string> files;   // "-": standard input; none: the dialogue runs
};

// Fills options from the arguments. False for a usage error, described in error (naming the
// argument); --help and --version end the reading.
bool ParseCommandLine(int argc, char** argv, CommandLine& options, std::string& error);

// The usage line and the help text.
extern const char* const usageLine;
extern const char* const helpText;

// Plots each of options.files as the dialogue would with the options' answers, one plot of the
// run after the other, and prints them. A file that cannot be read or holds no plot is named
// on standard error and left out. Returns the exit status: 0 when every file was printed, 1
// otherwise. Throws as RunMainSequence does.
int RunCommandLine(Program& program, const CommandLine& options);

}  // namespace quilbar
