// hpgltoquilbar job-id user title copies options [file]: the CUPS filter that prints an HP-GL
// job with quilbar on the queue's dot-matrix printer. The PPD (from the PPD environment
// variable) names the printer type; the job's options and the PPD's defaults give the plot
// size and fit; quilbar makes the copies. The printer bytes go to standard output, progress
// and errors to standard error as the scheduler's INFO:, WARNING: and ERROR: lines.

#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cups/plot_job.h"
#include "cups/quilbar_process.h"

namespace {

using quilbar::cups::LogLine;

// A time quilbar is given to end after a cancellation: it only completes its graphics line.
// Shorter than the scheduler's own wait before it kills the filter (30 seconds by default).
constexpr int killDelaySeconds = 20;

// A PPD file is some kilobytes; a bigger file is no PPD of this driver.
constexpr std::uintmax_t maxPpdBytes = 1 << 20;

void Log(std::string_view level, std::string_view text) {
    std::fputs(LogLine(level, text).c_str(), stderr);
    std::fflush(stderr);
}

// The quilbar the filter runs. It never comes from the job or the environment: the installed
// filter has the path fixed when it was built; the build tree's copy for the tests takes the
// quilbar in its own folder.
std::string QuilbarProgram() {
#ifdef QUILBAR_CUPS_QUILBAR_BESIDE_FILTER
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "";
    return (std::filesystem::path(std::string(self, static_cast<std::size_t>(length))).parent_path() / "quilbar").string();
#else
    return QUILBAR_CUPS_QUILBAR;
#endif
}

// The PPD's text; empty with an error logged when there is none to read.
bool ReadPpd(std::string& ppd) {
    const char* path = std::getenv("PPD");
    if (path == nullptr || path[0] == '\0') {
        Log("ERROR", "no PPD file: the PPD environment variable is not set, so the printer type is not known");
        return false;
    }
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (error || !in || size > maxPpdBytes) {
        Log("ERROR", std::string("cannot read the PPD file ") + path);
        return false;
    }
    ppd.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int Report(const quilbar::cups::QuilbarRun& run, const std::string& program) {
    using End = quilbar::cups::QuilbarRun::End;
    const std::string reason = run.lastNotice.empty() ? "" : ": " + run.lastNotice;
    switch (run.end) {
        case End::notStarted:
            Log("ERROR", "cannot run " + program + ": " + std::strerror(run.status));
            return 1;
        case End::exited:
            if (run.status == 0) return 0;
            if (run.canceled && run.status == 128 + SIGTERM) {
                Log("INFO", "the job was canceled; quilbar ended after its current graphics line");
                return 0;
            }
            if (run.status == 2) {
                Log("ERROR", "quilbar refused the command line of the filter (is " + program + " the quilbar of this driver?)" + reason);
            } else {
                Log("ERROR", "quilbar could not plot the job (exit status " + std::to_string(run.status) + ")" + reason);
            }
            return 1;
        case End::killed:
            if (run.canceled) {
                Log("INFO", "the job was canceled; quilbar ended by signal " + std::to_string(run.status));
                return 0;
            }
            Log("ERROR", "quilbar ended by signal " + std::to_string(run.status) + reason);
            return 1;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fputs("Usage: hpgltoquilbar job-id user title copies options [file]\n", stderr);
        return 1;
    }
    // The scheduler reading standard error may be gone; a write must fail, not end the filter.
    std::signal(SIGPIPE, SIG_IGN);

    std::string ppd;
    if (!ReadPpd(ppd)) return 1;
    const quilbar::cups::PlotJobReading reading = quilbar::cups::ReadPlotJob(argv[4], argv[5], ppd);
    for (const std::string& warning : reading.warnings) Log("WARNING", warning);
    if (!reading.job) {
        Log("ERROR", reading.error);
        return 1;
    }

    const std::string_view file = argc == 7 ? argv[6] : "";
    const std::vector<std::string> arguments = quilbar::cups::QuilbarArguments(*reading.job, file);
    const std::string program = QuilbarProgram();
    std::string command = program;
    for (const std::string& argument : arguments) command.append(" ").append(argument);
    Log("DEBUG", "running " + command);

    const quilbar::cups::QuilbarRun run =
        quilbar::cups::RunQuilbar(program, arguments, file.empty(), stderr, killDelaySeconds);
    return Report(run, program);
}
