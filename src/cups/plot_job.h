#pragma once
// What a print job asks of quilbar: the printer type named by the queue's PPD, the plot size
// and fit from the job's options or else the queue's defaults (read with the CUPS library, as
// CUPS's own filters read them), and the number of copies; then quilbar's command line for it,
// and the lines the filter writes to the scheduler's log.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilbar::cups {

enum class PlotSize { quarter, full };
// Auto leaves the choice to quilbar; Yes and No are its --fit and --no-fit.
enum class PlotFit { automatic, yes, no };

struct PlotJob {
    int printerType = 1;  // quilbar's --type: 1 Epson, 2 Prowriter, 3 Okidata 92, 4 Okidata 82, 5 IBM
    PlotSize size = PlotSize::quarter;
    PlotFit fit = PlotFit::automatic;
    int copies = 1;
};

struct PlotJobReading {
    std::optional<PlotJob> job;         // nothing when the job cannot be printed,
    std::string error;                  // and then why
    std::vector<std::string> warnings;  // option values that were not taken, and what was instead
};

inline constexpr int maxCopies = 32767;

// Reads the job from the filter's copies and options arguments and the PPD file at ppdPath:
// the PPD's defaults marked, then the job's options. PlotSize takes Quarter or Full, PlotFit
// Auto, Yes or No, and also True or False (yes/no, on/off, a bare or "no" boolean), as queues
// made with the driver's earlier PPDs have it. A value that is no choice leaves the queue's
// default in force, with a warning.
PlotJobReading ReadPlotJob(std::string_view copies, const char* options, const std::string& ppdPath);

// The arguments after quilbar's name that plot the file (standard input when empty) for the
// job, with the printer bytes on standard output. A file name that begins with "-" is given as
// "./-...", so that it is never read as an option.
std::vector<std::string> QuilbarArguments(const PlotJob& job, std::string_view file);

// A line for the scheduler's log: the level ("INFO", "ERROR", ...), ": ", then the text with
// each control character made "?" and cut to at most 1024 bytes (on a character boundary),
// and a line feed. Text from a job (a file name, an option value) can thus never start a
// line of its own, such as an ATTR: or PPD: line that the scheduler would act on.
std::string LogLine(std::string_view level, std::string_view text);

// How quilbar's standard error reaches the log for one job.
struct NoticeRelay {
    std::string fileName;  // how quilbar names the job's file: its argument, "standard input" for -
    std::string title;     // how the log names it instead: the job's title, else "job N"
    int pages = 0;         // the plots printed so far
};

NoticeRelay MakeNoticeRelay(const std::vector<std::string>& quilbarArguments, std::string_view jobId,
                            std::string_view title);

// A line quilbar wrote, with the job's file named by its title wherever quilbar named it.
std::string Titled(const NoticeRelay& relay, std::string_view line);

// The log lines for a line quilbar wrote: a notice ("quilbar: ...") as a WARNING, named by the
// title, and after a notice that a plot was printed ("quilbar: NAME: printed" or "...: printed,
// N copies") a PAGE: line with the plot's number and copies; anything else (a sanitizer's
// report, say) as DEBUG.
std::string RelayedLines(NoticeRelay& relay, std::string_view line);

}  // namespace quilbar::cups
