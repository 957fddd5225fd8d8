#pragma once
// What a print job asks of quilbar: the printer type named by the queue's PPD, the plot size
// and fit from the job's options or else the queue's defaults, and the number of copies; then
// quilbar's command line for it, and the lines the filter writes to the scheduler's log.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilbar::cups {

enum class PlotSize { quarter, full };

struct PlotJob {
    int printerType = 1;  // quilbar's --type: 1 Epson, 2 Prowriter, 3 Okidata 92, 4 Okidata 82, 5 IBM
    PlotSize size = PlotSize::quarter;
    bool fit = false;
    int copies = 1;
};

struct PlotJobReading {
    std::optional<PlotJob> job;         // nothing when the job cannot be printed,
    std::string error;                  // and then why
    std::vector<std::string> warnings;  // option values that were not taken, and what was instead
};

inline constexpr int maxCopies = 32767;

// Reads the job from the filter's copies and options arguments and the text of the PPD.
// PlotSize takes Quarter or Full, PlotFit True or False (or yes/no, on/off); a value that is
// none of them leaves the queue's default in force, with a warning.
PlotJobReading ReadPlotJob(std::string_view copies, std::string_view options, std::string_view ppd);

// The arguments after quilbar's name that plot the file (standard input when empty) for the
// job, with the printer bytes on standard output. A file name that begins with "-" is given as
// "./-...", so that it is never read as an option.
std::vector<std::string> QuilbarArguments(const PlotJob& job, std::string_view file);

// A line for the scheduler's log: the level ("INFO", "ERROR", ...), ": ", then the text with
// each control character made "?" and cut to at most 1024 bytes (on a character boundary),
// and a line feed. Text from a job (a file name, an option value) can thus never start a
// line of its own, such as an ATTR: or PPD: line that the scheduler would act on.
std::string LogLine(std::string_view level, std::string_view text);

// A line quilbar wrote on standard error, as a log line: its notices, "quilbar: ...", as
// INFO, anything else (a sanitizer's report, say) as DEBUG.
std::string QuilbarLogLine(std::string_view line);

}  // namespace quilbar::cups
