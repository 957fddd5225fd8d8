#pragma once
// Runs quilbar for the filter: the job's file as an argument (no shell), the printer bytes
// straight to the filter's standard output, quilbar's standard error read line by line into
// the scheduler's log, and a job's cancellation (SIGTERM to the filter) passed on to quilbar.

#include <cstdio>
#include <string>
#include <vector>

#include "cups/plot_job.h"

namespace quilbar::cups {

struct QuilbarRun {
    enum class End {
        exited,      // status is quilbar's exit status
        killed,      // status is the signal that ended it
        notStarted,  // status is the errno of what failed
    };
    End end = End::notStarted;
    int status = 0;
    bool canceled = false;    // SIGTERM reached the filter and was passed on to quilbar
    std::string lastNotice;   // the last "quilbar: " line quilbar wrote, else its last line (Titled)
};

// Runs program with arguments (after its name); quilbar's standard input is the filter's when
// it reads standard input, else /dev/null. Its environment is PATH=/usr/bin:/bin and, when the
// filter has one, the scheduler's TMPDIR: nothing else of the filter's environment reaches
// it. Each line quilbar writes on standard error is written to log as RelayedLines makes it.
// After a SIGTERM has been passed on, quilbar gets killDelaySeconds to end, then SIGKILL.
QuilbarRun RunQuilbar(const std::string& program, const std::vector<std::string>& arguments,
                      bool readsStandardInput, NoticeRelay& notices, std::FILE* log, int killDelaySeconds);

}  // namespace quilbar::cups
