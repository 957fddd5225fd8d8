// hpgltoquilbar job-id user title copies options [file]: the CUPS filter that prints an HP-GL
// job with quilbar on the queue's dot-matrix printer. The PPD (from the PPD environment
// variable) names the printer type; the job's options and the PPD's defaults give the plot
// size and fit; quilbar makes the copies. The printer bytes go to standard output, progress
// and errors to standard error as the scheduler's INFO:, WARNING: and ERROR: lines.

#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

void Log(std::string_view level, std::string_view text) {
    std::fputs(LogLine(level, text).c_str(), stderr);
    std::fflush(stderr);
}

// The quilbar the filter runs. It never comes from the job or the environment: the filter
// installed into CUPS's folders has the path fixed when it was built; the one installed under
// another prefix, and the build tree's copy for the tests, take a path fixed relative to the
// folder the filter is in.
std::string QuilbarProgram() {
#ifdef QUILBAR_CUPS_QUILBAR_RELATIVE
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "";
    const std::filesystem::path folder = std::filesystem::path(std::string(self, static_cast<std::size_t>(length))).parent_path();
    return (folder / QUILBAR_CUPS_QUILBAR_RELATIVE).lexically_normal().string();
#else
    return QUILBAR_CUPS_QUILBAR;
#endif
}

// The job's end as the filter's exit status, with its reason in the log: an ERROR line is
// what the scheduler shows for the job.
int Report(const quilbar::cups::QuilbarRun& run, const std::string& program, const std::string& title) {
    using End = quilbar::cups::QuilbarRun::End;
    const std::string& notice = run.lastNotice;
    switch (run.end) {
        case End::notStarted:
            Log("ERROR", "cannot run " + program + ": " + std::strerror(run.status));
            return 1;
        case End::exited:
            if (run.status == 0) return 0;
            if (run.canceled && run.status == 128 + SIGTERM) {
                Log("INFO", title + " was canceled; quilbar ended after its current graphics line");
                return 0;
            }
            if (run.status == 2) {
                Log("ERROR", "quilbar refused the command line of the filter (is " + program + " the quilbar of this driver?)" +
                                 (notice.empty() ? "" : ": " + notice));
                return 1;
            }
            Log("DEBUG", "quilbar ended with exit status " + std::to_string(run.status));
            Log("ERROR", notice.starts_with("quilbar: ")
                             ? notice
                             : "quilbar could not plot " + title + " (exit status " + std::to_string(run.status) + ")" +
                                   (notice.empty() ? "" : ": " + notice));
            return 1;
        case End::killed:
            if (run.canceled) {
                Log("INFO", title + " was canceled; quilbar ended by signal " + std::to_string(run.status));
                return 0;
            }
            Log("ERROR", "quilbar ended by signal " + std::to_string(run.status) + " while printing " + title +
                             (notice.empty() ? "" : ": " + notice));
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

    const char* ppd = std::getenv("PPD");
    if (ppd == nullptr || ppd[0] == '\0') {
        Log("ERROR", "no PPD file: the PPD environment variable is not set, so the printer type is not known");
        return 1;
    }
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

    quilbar::cups::NoticeRelay notices = quilbar::cups::MakeNoticeRelay(arguments, argv[1], argv[3]);
    const quilbar::cups::QuilbarRun run =
        quilbar::cups::RunQuilbar(program, arguments, file.empty(), notices, stderr, killDelaySeconds);
    return Report(run, program, notices.title);
}
